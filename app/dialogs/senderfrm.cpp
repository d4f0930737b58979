// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/senderfrm.h"

namespace kestrova {

// As with the other one-field forms, sendertext is bound to field_, which the base constructor has
// already made.
Tsenderform::Tsenderform(QWidget* parent)
    : TOneFieldForm(parent, "senderform", QStringLiteral("Add Trusted Sender"), 315, 146,
                    QStringLiteral("Sender's Email Address "), "sendertext"),
      sendertext(field_) {}

}  // namespace kestrova
