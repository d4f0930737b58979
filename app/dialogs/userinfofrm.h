// SPDX-License-Identifier: GPL-3.0-or-later
// User Information: user id, password, POP server, timer setting, type of
// operation, connection security with the pinned certificate, the copies of
// deleted mail and the start at login.
#pragma once

#include <functional>

#include "app/dialogs/dialog_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kestrova {

class TRadioGroup;

class Tuserinfoform final : public TInputForm {
    Q_OBJECT
public:
    explicit Tuserinfoform(QWidget* parent);

    QLineEdit* userid;
    QLineEdit* password;
    QLineEdit* popserver;
    TRadioGroup* timersetting;
    TRadioGroup* operationsetting;
    TRadioGroup* securitysetting;
    QLineEdit* fingerprint;   // SHA-256 of the server certificate to accept
    QCheckBox* keepcopies;    // "Keep a copy of deleted mail"
    QSpinBox* keepdays;       // for 1 to 999 days
    QCheckBox* autostart;     // "Start Kestrova when I log in"
    QLabel* modenote;         // what choosing Normal mode would delete
    // The provider's authentication identity: set only by Detect, cleared
    // by Off; empty leaves trusted senders as plain text matches.
    QLineEdit* authservid;
    QPushButton* detectidentity;
    QPushButton* identityoff;
    QLabel* identitynote;  // what Detect found, or why nothing
    // Reads the recent headers: the identity they all name, empty for none.
    // May raise; the note then shows the error.
    std::function<QString()> detectIdentity;

    // The note shows while Normal is chosen and the mode in use is
    // Read-only: a switch that starts deleting mail.
    void setModeNote(int mode_in_use, const QString& note);

private:
    void showModeNote();
    void detect();
    int modeInUse_ = 0;
};

}  // namespace kestrova
