// SPDX-License-Identifier: GPL-3.0-or-later
// A list control over an EntryList: the model reads the list in place and
// follows its Listener; the view's selection follows the list's, and a
// click or a key sets the list's selection.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <functional>
#include <string>

#include "core/entry_list.h"

namespace kestrova {

class EntryListModel final : public QAbstractListModel, public EntryList::Listener {
    Q_OBJECT
public:
    EntryListModel(EntryList& list, QObject* parent);
    ~EntryListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    void aboutToChange() override;
    void changed() override;
    void selectionChanged() override;

    // Entries this answers yes for are shown in italics, and their hint
    // says why, the text itself left as the file holds it.
    using Marked = std::function<bool(const std::string&)>;
    void setMarked(Marked marked, QString why);
    void markChanged();

signals:
    void listChanged();  // entries or selection

private:
    EntryList& list_;
    int depth_ = 0;  // changes may nest
    Marked marked_;
    QString why_;
};

class EntryListView final : public QListView {
    Q_OBJECT
public:
    EntryListView(EntryList& list, QWidget* parent);

    // Shows the list's selection.
    void syncSelection();

    [[nodiscard]] EntryListModel* entryModel() const { return model_; }

signals:
    // The user chose an entry by mouse or keyboard.
    void userSelected();

protected:
    // The right button only opens the popup menu; it selects nothing, so
    // the menu acts on the entry chosen before.
    bool viewportEvent(QEvent* event) override;

private:
    void viewSelectionChanged();

    EntryList& list_;
    EntryListModel* model_ = nullptr;
    bool syncing_ = false;
};

}  // namespace kestrova
