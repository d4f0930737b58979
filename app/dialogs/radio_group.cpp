// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dialogs/radio_group.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, const char* name, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
    setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        buttons_->addButton(item, i);
        column->addWidget(item);
    }
    column->addStretch();
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit itemChosen(id);
        keepTabOnChosen();
    });
    keepTabOnChosen();
}

// Tab stops at the chosen item alone (the first while none is chosen); the
// arrow keys move between the items.
void TRadioGroup::keepTabOnChosen() {
    QAbstractButton* stop = buttons_->checkedButton();
    if (stop == nullptr) stop = buttons_->button(0);
    for (QAbstractButton* item : buttons_->buttons()) {
        item->setFocusPolicy(item == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

int TRadioGroup::itemIndex() const { return buttons_->checkedId(); }

void TRadioGroup::setItemIndex(int index) {
    if (QAbstractButton* item = buttons_->button(index)) {
        item->setChecked(true);
        return;
    }
    // An exclusive group cannot be unchecked by unchecking its item.
    buttons_->setExclusive(false);
    for (QAbstractButton* each : buttons_->buttons()) each->setChecked(false);
    buttons_->setExclusive(true);
    keepTabOnChosen();
}

int TRadioGroup::count() const { return static_cast<int>(buttons_->buttons().size()); }

}  // namespace kestrova
