// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/entry_list.h"

#include <algorithm>
#include <stdexcept>

namespace kestrova {

// Tells the listener before a change and, however it ends, after it.
class EntryList::Change {
public:
    // The constructor sends aboutToChange before the caller's edit, and the destructor sends
    // changed even when that edit throws, so a view never stays waiting for the end of a change.
    explicit Change(Listener* listener) : listener_(listener) {
        if (listener_ != nullptr) listener_->aboutToChange();
    }
    ~Change() {
        if (listener_ != nullptr) listener_->changed();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    Listener* listener_;
};

namespace {
// Only ASCII A to Z is folded; bytes from 0x80 up keep their unsigned value, so UTF-8 text sorts
// after all ASCII letters.
unsigned char Folded(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}
}  // namespace

// Entries compare byte by byte with case folded, and a prefix sorts first: "alice" comes before
// "Bob", and "abc" comes before "abcd".
bool EntryList::Before(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Folded(x) < Folded(y); });
}

const std::string& EntryList::noteAt(std::size_t index) const {
    return notes_.at(index);
}

std::size_t EntryList::add(std::string entry, std::string note) {
    Change change(listener_);
    auto position = entries_.end();
    // upper_bound puts the new entry after any equal ones: adding "Ann" to ["ann", "bob"] returns
    // index 1.
    if (order_ == Order::Sorted) position = std::upper_bound(entries_.begin(), entries_.end(), entry, Before);
    const auto index = static_cast<std::size_t>(position - entries_.begin());
    // The note goes in at the same index so that notes_ stays parallel to entries_.
    notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(index), std::move(note));
    entries_.insert(position, std::move(entry));
    // A selection at or after the insertion point moves up by one: selection 1 with an insert at 1
    // becomes 2.
    if (selected_ && *selected_ >= index) ++*selected_;
    return index;
}

void EntryList::removeAt(std::size_t index) {
    // The bounds check comes before the Change, so a bad index throws without notifying the
    // listener.
    if (index >= entries_.size()) throw std::out_of_range("EntryList::removeAt");
    Change change(listener_);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(index));
    if (selected_ == index) {
        selected_.reset();
    } else if (selected_ && *selected_ > index) {
        --*selected_;
    }
}

void EntryList::assign(std::vector<std::string> entries) {
    Change change(listener_);
    entries_ = std::move(entries);
    // Every note is reset to empty, so sorting only the entries keeps the two vectors aligned.
    notes_.assign(entries_.size(), std::string());
    if (order_ == Order::Sorted) std::stable_sort(entries_.begin(), entries_.end(), Before);
    selected_.reset();
}

void EntryList::clear() {
    Change change(listener_);
    entries_.clear();
    notes_.clear();
    selected_.reset();
}

void EntryList::select(std::optional<std::size_t> index) {
    // A selection that does not change sends nothing, and a change sends only selectionChanged,
    // not the change pair.
    if (index && *index >= entries_.size()) index.reset();
    if (index == selected_) return;
    selected_ = index;
    if (listener_ != nullptr) listener_->selectionChanged();
}

}  // namespace kestrova
