// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/entry_list_view.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <utility>

#include "app/qt_text.h"

namespace kestrova {

// The model reads the list in place and registers as its listener. The destructor unregisters it,
// so the list never calls a destroyed model.
EntryListModel::EntryListModel(EntryList& list, QObject* parent) : QAbstractListModel(parent), list_(list) {
    list_.setListener(this);
}

EntryListModel::~EntryListModel() { list_.setListener(nullptr); }

int EntryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    // Rows outside the list give an empty variant, so the view shows nothing for them.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= list_.size()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole) return ToQt(list_.at(row));
    // With no Marked function set, no entry is marked.
    const bool marked = marked_ && marked_(list_.at(row));
    if (role == Qt::FontRole && marked) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    if (role == Qt::ToolTipRole) {
        QString tip = ToQt(list_.noteAt(row));
        // The entry's note and why_ are joined by a newline: note "a" with why "b" gives "a\nb". A
        // marked entry without a note gets why_ alone; with neither, there is no tooltip.
        if (marked) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + why_;
        if (!tip.isEmpty()) return tip;
    }
    return {};
}

void EntryListModel::setMarked(Marked marked, QString why) {
    marked_ = std::move(marked);
    why_ = std::move(why);
    markChanged();
}

void EntryListModel::markChanged() {
    if (rowCount(QModelIndex()) > 0) {
        // Only font and tooltip of every row are refreshed; the text stays. An empty list emits
        // nothing, since its last row would be -1.
        emit dataChanged(index(0, 0), index(rowCount(QModelIndex()) - 1, 0), {Qt::FontRole, Qt::ToolTipRole});
    }
}

void EntryListModel::aboutToChange() {
    // Nested calls count up, and only the outermost one begins the reset.
    if (depth_++ == 0) beginResetModel();
}

void EntryListModel::changed() {
    // A changed() with no open change is ignored. Two aboutToChange then two changed give one
    // begin, one end and one listChanged, after the second changed.
    if (depth_ == 0 || --depth_ != 0) return;
    endResetModel();
    emit listChanged();
}

void EntryListModel::selectionChanged() {
    // A selection change inside an open change is not reported here; changed() sends listChanged
    // once at the end.
    if (depth_ == 0) emit listChanged();
}

EntryListView::EntryListView(EntryList& list, QWidget* parent) : QListView(parent), list_(list) {
    auto* model = new EntryListModel(list, this);
    model_ = model;
    setModel(model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    connect(model, &EntryListModel::listChanged, this, &EntryListView::syncSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &EntryListView::viewSelectionChanged);
    // The view shows the list's current selection from the start.
    syncSelection();
}

void EntryListView::syncSelection() {
    // exchange keeps the outer value, so a nested call leaves syncing_ as the caller had it. While
    // it is set, viewSelectionChanged ignores the signals these updates cause.
    const bool was_syncing = std::exchange(syncing_, true);
    const auto selected = list_.selected();
    // A selected index past the end counts as no selection.
    if (selected && *selected < list_.size()) {
        const QModelIndex index = model()->index(static_cast<int>(*selected), 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    } else {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    syncing_ = was_syncing;
}

bool EntryListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A right press, release or drag is taken as handled here, so the selection stays on
            // the entry chosen before.
            if (mouse->button() == Qt::RightButton || mouse->buttons() == Qt::RightButton) return true;
            break;
        }
        default:
            break;
    }
    return QListView::viewportEvent(event);
}

void EntryListView::viewSelectionChanged() {
    if (syncing_) return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        // A click on the empty area keeps the entry chosen before.
        syncSelection();
        return;
    }
    // While the list takes the new selection, selection signals that this causes are ignored.
    // syncSelection then shows whatever the list ended up selecting, and userSelected is sent only
    // for a user's choice.
    syncing_ = true;
    list_.select(static_cast<std::size_t>(rows.first().row()));
    syncing_ = false;
    syncSelection();
    emit userSelected();
}

}  // namespace kestrova
