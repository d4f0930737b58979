// SPDX-License-Identifier: GPL-3.0-or-later
// Create Own Stamp: asks for a stamp the user makes up.
#pragma once

#include "app/dialogs/one_field_form.h"

namespace kestrova {

class Tcreatestampform final : public TOneFieldForm {
    Q_OBJECT
public:
    explicit Tcreatestampform(QWidget* parent);
    QLineEdit* const ownstamptext;
};

}  // namespace kestrova
