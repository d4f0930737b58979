// About: the program's name, version and what it does.
#pragma once

#include "app/dialogs/dialog_form.h"

class QPushButton;

namespace kestrova {

class Thelpform final : public TDialogForm {
    Q_OBJECT
public:
    explicit Thelpform(QWidget* parent);

    QPushButton* BitBtn1;  // "OK"
    bool isopen = false;   // true while shown, so About never stacks a second showing

    void BitBtn1Click();
};

}  // namespace kestrova
