// SPDX-License-Identifier: GPL-3.0-or-later
// About: the program's name, version and what it does.
#pragma once

#include <string>

#include "app/dialogs/dialog_form.h"

class QPushButton;

namespace kestrova {

class Thelpform final : public TDialogForm {
    Q_OBJECT
public:
    // data_dir: the folder of the data files, named in the box.
    explicit Thelpform(QWidget* parent, const std::string& data_dir = {});

    QPushButton* BitBtn1;  // "OK"
    bool isopen = false;   // true while shown, so About never stacks a second showing

    void BitBtn1Click();
};

}  // namespace kestrova
