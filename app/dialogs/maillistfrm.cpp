// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/maillistfrm.h"

namespace kestrova {

// The base constructor has already created field_ when this initialiser runs, so mailinglisttext
// points at the live field.
Tmailinglistform::Tmailinglistform(QWidget* parent)
    : TOneFieldForm(parent, "mailinglistform", QStringLiteral("Add Mailing List"), 316, 149,
                    QStringLiteral("Mailing List Address"), "mailinglisttext"),
      mailinglisttext(field_) {}

}  // namespace kestrova
