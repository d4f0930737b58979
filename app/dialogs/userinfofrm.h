// User Information: user id, password, POP server, timer setting and type
// of operation.
#pragma once

#include "app/dialogs/dialog_form.h"

class QLineEdit;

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
};

}  // namespace kestrova
