// SPDX-License-Identifier: GPL-3.0-or-later
// Stamp Configuration: size and expiry of new stamps, and where the
// signature file goes.
#pragma once

#include <QString>
#include <functional>

#include "app/dialogs/dialog_form.h"

class QLineEdit;
class QPushButton;

namespace kestrova {

class TRadioGroup;

class Tstampconfigform final : public TInputForm {
    Q_OBJECT
public:
    explicit Tstampconfigform(QWidget* parent);

    TRadioGroup* stampsize;
    TRadioGroup* expirydate;
    QLineEdit* signaturefiletext;
    QPushButton* Button1;  // "Browse..."

    // "Browse...": a save-file dialog that starts from the name chosen last
    // in this run; an empty answer means it was cancelled.
    void Button1Click();

    // The save-file dialog, replaceable in tests: (owner, start name) gives
    // the chosen full path.
    std::function<QString(QWidget* owner, const QString& start)> SaveDialog1;

private:
    QString lastChosen_;
};

}  // namespace kestrova
