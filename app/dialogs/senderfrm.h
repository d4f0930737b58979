// SPDX-License-Identifier: GPL-3.0-or-later
// Add Trusted Sender: asks for one sender's address.
#pragma once

#include "app/dialogs/one_field_form.h"

namespace kestrova {

class Tsenderform final : public TOneFieldForm {
    Q_OBJECT
public:
    explicit Tsenderform(QWidget* parent);
    QLineEdit* const sendertext;
};

}  // namespace kestrova
