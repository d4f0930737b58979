// SPDX-License-Identifier: GPL-3.0-or-later
// The three dialogs that ask for one line: a captioned group holding the
// field, then "Add" and "Cancel".
#pragma once

#include <optional>

#include "app/dialogs/dialog_form.h"

class QLineEdit;

namespace kestrova {

class TOneFieldForm : public TInputForm {
    Q_OBJECT
public:
    // Shows the dialog with an empty field; the text when it was confirmed.
    std::optional<QString> ask();

protected:
    TOneFieldForm(QWidget* parent, const char* name, const QString& caption, int client_width, int client_height,
                  const QString& group_caption, const char* field_name);

    QLineEdit* field_;
};

}  // namespace kestrova
