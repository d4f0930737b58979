// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/stampconfigfrm.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/radio_group.h"
#include "app/gui_style.h"
#include "core/settings.h"

namespace kestrova {

namespace {

// No title of its own, no filter, no warning for an existing file: the file
// is only named here and written later.
QString AskSaveFileName(QWidget* owner, const QString& start) {
    // Qt returns an empty string when the user cancels, and Button1Click takes that as no choice.
    return QFileDialog::getSaveFileName(owner, QString(), start, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

}  // namespace

// SaveDialog1 starts as the real file dialog. A test can swap it out after construction, before
// Browse is pressed.
Tstampconfigform::Tstampconfigform(QWidget* parent)
    : TInputForm(parent, "stampconfigform", QStringLiteral("Stamp Configuration"), 398, 386, QStringLiteral("OK"),
                 Buttons::Right),
      SaveDialog1(AskSaveFileName) {
    auto* top = new QHBoxLayout;
    stampsize = new TRadioGroup(QStringLiteral("Stamp Size"), Items(kStampSizeItems), "stampsize", this);
    expirydate = new TRadioGroup(QStringLiteral("Expiry Date"), Items(kExpiryItems), "expirydate", this);
    // Stretch factors 2 and 3 split any extra row width between the two groups, 2:3 in favour of
    // the expiry group.
    top->addWidget(stampsize, 2);
    top->addWidget(expirydate, 3);
    body_->addLayout(top);

    auto* signature = new QGroupBox(QStringLiteral("Signature File"), this);
    auto* row = new QHBoxLayout(signature);
    signaturefiletext = new QLineEdit(signature);
    signaturefiletext->setObjectName(QStringLiteral("signaturefiletext"));
    NameForReaders(*signaturefiletext, signature->title());
    Button1 = new QPushButton(QStringLiteral("&Browse..."), signature);
    Button1->setObjectName(QStringLiteral("Button1"));
    row->addWidget(signaturefiletext, 1);
    row->addWidget(Button1);
    body_->addWidget(signature);
    connect(Button1, &QPushButton::clicked, this, &Tstampconfigform::Button1Click);
    // Called only after both rows are in the body, since it fixes the dialog's size.
    addButtons();
}

void Tstampconfigform::Button1Click() {
    // lastChosen_ remembers only names picked here, never text typed into the field, and it is
    // empty on the first Browse of a run.
    const QString chosen = SaveDialog1(this, lastChosen_);
    // On cancel, both the field and lastChosen_ stay as they were.
    if (chosen.isEmpty()) return;
    lastChosen_ = chosen;
    signaturefiletext->setText(chosen);
}

}  // namespace kestrova
