// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/createstmpfrm.h"

namespace kestrova {

// Passes the 317 by 146 client size, the confirm caption and the field's object name to
// TOneFieldForm. ownstamptext is bound to field_ once the base has been built.
Tcreatestampform::Tcreatestampform(QWidget* parent)
    : TOneFieldForm(parent, "createstampform", QStringLiteral("Create Own Stamp"), 317, 146,
                    QStringLiteral("Stamp"), "ownstamptext"),
      ownstamptext(field_) {}

}  // namespace kestrova
