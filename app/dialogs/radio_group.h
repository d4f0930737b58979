// SPDX-License-Identifier: GPL-3.0-or-later
// A captioned group of radio items in one column, read and set by index.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace kestrova {

class TRadioGroup final : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, const char* name, QWidget* parent);

    [[nodiscard]] int itemIndex() const;  // -1 when none is chosen
    void setItemIndex(int index);          // -1 or out of range: none
    [[nodiscard]] int count() const;

signals:
    void itemChosen(int index);  // by the user or by setItemIndex

private:
    void keepTabOnChosen();

    QButtonGroup* buttons_;
};

// The items of a fixed table of captions.
template <typename Table>
QStringList Items(const Table& table) {
    QStringList items;
    for (const char* text : table) items << QString::fromUtf8(text);
    return items;
}

}  // namespace kestrova
