// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/one_field_form.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui_style.h"

namespace kestrova {

TOneFieldForm::TOneFieldForm(QWidget* parent, const char* name, const QString& caption, int client_width,
                             int client_height, const QString& group_caption, const char* field_name)
    : TInputForm(parent, name, caption, client_width, client_height, QStringLiteral("Add"), Buttons::Centred) {
    auto* group = new QGroupBox(group_caption, this);
    auto* inside = new QVBoxLayout(group);
    field_ = new QLineEdit(group);
    field_->setObjectName(QString::fromLatin1(field_name));
    NameForReaders(*field_, group_caption);
    inside->addWidget(field_);
    body_->addWidget(group);
    // addButtons runs last because it fixes the size. The tab order then goes from the field to
    // the confirm button.
    addButtons();
    setTabOrder(field_, BitBtn1);
    // Each showing then starts in the field, wherever the focus was at the last close.
    firstField_ = field_;
}

// The field is cleared first, so an entry from an earlier showing never comes back. A confirmed
// empty field gives an empty string, not nullopt.
std::optional<QString> TOneFieldForm::ask() {
    field_->clear();
    exec();
    if (!confirmed) return std::nullopt;
    return field_->text();
}

}  // namespace kestrova
