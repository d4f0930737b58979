// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/helpfrm.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui_style.h"
#include "app/qt_text.h"

namespace kestrova {

namespace {

// Each text of the About box sits in one of these sunken panels; the parent owns it, so nothing
// here deletes it.
QFrame* LoweredPanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return panel;
}

// The label gets a layout of its own inside the panel, so the panel's size hint follows the
// wrapped text. The label is returned so the caller can style it.
QLabel* PanelText(QFrame* panel, const QString& text) {
    auto* label = new QLabel(text, panel);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(label);
    return label;
}

}  // namespace

Thelpform::Thelpform(QWidget* parent, const std::string& data_dir)
    : TDialogForm(parent, "helpform", QStringLiteral("About Kestrova 1.3"), 520, 336) {
    auto* group = new QGroupBox(QStringLiteral("About..."), this);
    auto* inside = new QVBoxLayout(group);

    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(group);
    picture->setObjectName(QStringLiteral("Image1"));
    // The box and the pixmap both use 97 through Dpi and DpiSize. The pixmap is asked for at the
    // application's device pixel ratio.
    picture->setFixedSize(Dpi(97), Dpi(97));
    picture->setPixmap(AppIcon().pixmap(DpiSize(97, 97), qApp->devicePixelRatio()));
    top->addWidget(picture, 0, Qt::AlignTop);
    auto* titlePanel = LoweredPanel(group);
    QLabel* title = PanelText(titlePanel, QStringLiteral("KESTROVA 1.3 User Authentication System for Email"));
    title->setObjectName(QStringLiteral("TitleLabel"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    // As tall as the picture, so the two parts of the top row line up. Stretch 1 gives the title
    // panel all the width the picture leaves.
    titlePanel->setMinimumHeight(Dpi(97));
    top->addWidget(titlePanel, 1);
    inside->addLayout(top);

    // The width comes from the font in use: at an average character width of 7 pixels, the panel
    // is at least 336 pixels wide.
    auto* textPanel = LoweredPanel(group);
    // Lines of a readable length also at a large font.
    textPanel->setMinimumWidth(48 * textPanel->fontMetrics().averageCharWidth());
    PanelText(textPanel,
              QStringLiteral("Kestrova checks your POP3 mailbox at your chosen interval and deletes every "
                             "message that carries none of your stamps and comes from no trusted sender or "
                             "mailing list. Read-only mode only shows the verdicts."));
    inside->addWidget(textPanel, 1);
    auto* licence = new QLabel(QStringLiteral("Free software under the GNU General Public License, version 3 or "
                                              "later (GPL-3.0-or-later), with no warranty."),
                               group);
    licence->setObjectName(QStringLiteral("LicenseLabel"));
    licence->setWordWrap(true);
    inside->addWidget(licence);
    // The folder line is added only when a folder was given. It is selectable with the mouse so
    // the path can be copied.
    if (!data_dir.empty()) {
        auto* folder = new QLabel(QStringLiteral("Data folder: %1").arg(ToQt(data_dir)), group);
        folder->setObjectName(QStringLiteral("DataFolderLabel"));
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        folder->setWordWrap(true);
        inside->addWidget(folder);
    }
    body_->addWidget(group, 1);

    BitBtn1 = MakeConfirmButton(this, QStringLiteral("OK"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    body_->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    // OK only accepts: this form derives from TDialogForm alone, so it has no Cancel and no
    // confirmed field.
    connect(BitBtn1, &QPushButton::clicked, this, &Thelpform::BitBtn1Click);
    // Only now, with every control in the layout, can the needed size be fixed.
    fixSize();
}

void Thelpform::BitBtn1Click() { accept(); }

}  // namespace kestrova
