// User Information: user id, password, POP server, timer setting, type of
// operation, connection security with the pinned certificate, the copies of
// deleted mail and the start at login.
#pragma once

#include "app/dialogs/dialog_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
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

    // The note shows while Normal is chosen and the mode in use is
    // Read-only: a switch that starts deleting mail.
    void setModeNote(int mode_in_use, const QString& note);

private:
    void showModeNote();
    int modeInUse_ = 0;
};

}  // namespace kestrova
