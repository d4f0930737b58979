// SPDX-License-Identifier: GPL-3.0-or-later
// Add Mailing List: asks for one mailing list's address.
#pragma once

#include "app/dialogs/one_field_form.h"

namespace kestrova {

class Tmailinglistform final : public TOneFieldForm {
    Q_OBJECT
public:
    explicit Tmailinglistform(QWidget* parent);
    QLineEdit* const mailinglisttext;
};

}  // namespace kestrova
