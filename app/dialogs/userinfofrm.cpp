// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/userinfofrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/dialogs/radio_group.h"
#include "app/gui_style.h"
#include "core/settings.h"

namespace kestrova {

namespace {

// The row index comes from the grid's rowCount, so each call puts its label and field below the
// rows already there. The buddy lets the label's & key, such as Alt+U for "&UserID:", move the
// focus into the field.
QLineEdit* AddField(QGridLayout& grid, QWidget* group, const QString& label, const char* name) {
    const int row = grid.rowCount();
    auto* field = new QLineEdit(group);
    field->setObjectName(QString::fromLatin1(name));
    auto* caption = new QLabel(label, group);
    caption->setBuddy(field);
    NameForReaders(*field, label);
    grid.addWidget(caption, row, 0);
    grid.addWidget(field, row, 1);
    return field;
}

}  // namespace

Tuserinfoform::Tuserinfoform(QWidget* parent)
    : TInputForm(parent, "userinfoform", QStringLiteral("User Information"), 553, 585, QStringLiteral("OK"),
                 Buttons::Right) {
    auto* top = new QHBoxLayout;
    auto* info = new QGroupBox(QStringLiteral("Enter Your Information:"), this);
    auto* grid = new QGridLayout(info);
    userid = AddField(*grid, info, QStringLiteral("&UserID:"), "userid");
    password = AddField(*grid, info, QStringLiteral("&Password:"), "password");
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
    popserver = AddField(*grid, info, QStringLiteral("POP Ser&ver:"), "popserver");
    fingerprint = AddField(*grid, info, QStringLiteral("&Fingerprint:"), "fingerprint");
    fingerprint->setPlaceholderText(QStringLiteral("SHA-256 fingerprint (optional)"));
    fingerprint->setToolTip(
        QStringLiteral("Accept only the server certificate with this SHA-256 fingerprint; empty: any trusted one"));
    // A stretching empty row after the last field keeps the four rows at the top when the group is
    // taller than they need.
    grid->setRowStretch(grid->rowCount(), 1);
    // Stretch 3 against the timer group's 2 gives this group three fifths of any extra width.
    top->addWidget(info, 3);

    timersetting = new TRadioGroup(QStringLiteral("Timer Settings:"), Items(kTimerItems), "timersetting", this);
    top->addWidget(timersetting, 2);
    body_->addLayout(top);

    operationsetting =
        new TRadioGroup(QStringLiteral("Type of Operation:"), Items(kOperationItems), "operationsetting", this);
    body_->addWidget(operationsetting);
    modenote = new QLabel(this);
    modenote->setObjectName(QStringLiteral("modenote"));
    modenote->setWordWrap(true);
    QSizePolicy keep_room = modenote->sizePolicy();
    keep_room.setRetainSizeWhenHidden(true);  // the dialog's size stays put
    modenote->setSizePolicy(keep_room);
    // Room for two lines at the font in use.
    modenote->setMinimumHeight(2 * modenote->fontMetrics().lineSpacing());
    // The note starts hidden. setModeNote and operationsetting's itemChosen decide later whether
    // it shows. Its room is kept while hidden, so addButtons sizes the dialog with the note's two
    // lines included.
    modenote->hide();
    body_->addWidget(modenote);
    // TRadioGroup emits itemChosen also from setItemIndex, so loading a mode into the group
    // refreshes the note too.
    connect(operationsetting, &TRadioGroup::itemChosen, this, [this] { showModeNote(); });

    securitysetting =
        new TRadioGroup(QStringLiteral("Connection Security:"), Items(kSecurityItems), "securitysetting", this);
    body_->addWidget(securitysetting);

    auto* copies = new QHBoxLayout;
    keepcopies = new QCheckBox(QStringLiteral("&Keep a copy of deleted mail"), this);
    keepcopies->setObjectName(QStringLiteral("keepcopies"));
    keepdays = new QSpinBox(this);
    keepdays->setObjectName(QStringLiteral("keepdays"));
    keepdays->setRange(1, 999);
    keepdays->setPrefix(QStringLiteral("for "));
    keepdays->setSuffix(QStringLiteral(" days"));
    keepdays->setAccessibleName(QStringLiteral("Days to keep copies"));
    // Ticking or unticking the box enables or disables the day count.
    connect(keepcopies, &QCheckBox::toggled, keepdays, &QSpinBox::setEnabled);
    copies->addWidget(keepcopies);
    copies->addWidget(keepdays);
    copies->addStretch();
    body_->addLayout(copies);

    auto* trust = new QGroupBox(QStringLiteral("Trusted Senders Only With the Provider's Authentication:"), this);
    auto* trust_layout = new QVBoxLayout(trust);
    auto* identity_row = new QHBoxLayout;
    authservid = new QLineEdit(trust);
    authservid->setObjectName(QStringLiteral("authservid"));
    // Read-only so the identity can only come from Detect or be cleared by Off. The "Off"
    // placeholder shows while it is empty.
    authservid->setReadOnly(true);
    authservid->setPlaceholderText(QStringLiteral("Off"));
    authservid->setAccessibleName(QStringLiteral("Provider's authentication name"));
    authservid->setToolTip(QStringLiteral(
        "The name your provider writes in the Authentication-Results of each message; with it, a trusted sender "
        "counts only when the provider authenticated the From address"));
    detectidentity = new QPushButton(QStringLiteral("&Detect"), trust);
    detectidentity->setObjectName(QStringLiteral("detectidentity"));
    identityoff = new QPushButton(QStringLiteral("&Off"), trust);
    identityoff->setObjectName(QStringLiteral("identityoff"));
    identity_row->addWidget(authservid, 1);
    identity_row->addWidget(detectidentity);
    identity_row->addWidget(identityoff);
    trust_layout->addLayout(identity_row);
    identitynote = new QLabel(trust);
    identitynote->setObjectName(QStringLiteral("identitynote"));
    identitynote->setWordWrap(true);
    trust_layout->addWidget(identitynote);
    body_->addWidget(trust);
    connect(detectidentity, &QPushButton::clicked, this, [this] { detect(); });
    // Off clears the identity and the note together, so no stale Detect message stays next to an
    // empty field.
    connect(identityoff, &QPushButton::clicked, this, [this] {
        authservid->clear();
        identitynote->clear();
    });

    autostart = new QCheckBox(QStringLiteral("Start Kestrova when I &log in"), this);
    autostart->setObjectName(QStringLiteral("autostart"));
    body_->addWidget(autostart);
    addButtons();
    // Each showing starts at UserID, whatever had the focus when the dialog last closed.
    firstField_ = userid;
}

// The visibility is updated at once, because setting the mode here sends no itemChosen that would
// do it.
void Tuserinfoform::setModeNote(int mode_in_use, const QString& note) {
    modeInUse_ = mode_in_use;
    modenote->setText(note);
    showModeNote();
}

// With no detectIdentity set, found stays empty and the "no identity" note shows. Only
// std::exception is caught here; anything else leaves this method.
void Tuserinfoform::detect() {
    QString found;
    try {
        if (detectIdentity) found = detectIdentity();
    } catch (const std::exception& e) {
        identitynote->setText(QString::fromUtf8(e.what()));
        // After an error, authservid keeps its old value and only the note changes.
        return;
    }
    if (found.isEmpty()) {
        identitynote->setText(QStringLiteral(
            "No identity is on all recent headers: authenticated trust cannot be turned on. Filter once, so "
            "the headers are read, and try again."));
        // An empty result also leaves authservid as it was.
        return;
    }
    authservid->setText(found);
    // The answer "-" is stored as it is; only the note differs from the named case.
    identitynote->setText(found == QLatin1String("-")
                              ? QStringLiteral("Your provider writes its results without a name: only the topmost "
                                               "Authentication-Results counts.")
                              : QStringLiteral("Found on all recent headers."));
}

void Tuserinfoform::showModeNote() {
    // For example, when the mode in use is kOperationReadOnly and Normal is picked, the note
    // shows. With no item chosen, itemIndex is -1 and the note stays hidden.
    modenote->setVisible(modeInUse_ == kOperationReadOnly && operationsetting->itemIndex() == kOperationNormal);
}

}  // namespace kestrova
