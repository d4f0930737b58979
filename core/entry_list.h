// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory store of one list the window shows: the three sorted lists
// and the processed-mail list. Views read it in place and follow its changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class EntryList {
public:
    enum class Order { Sorted, Appended };

    // Told around every change, so a view can re-read the list.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void aboutToChange() = 0;
        virtual void changed() = 0;
        // Only the selection moved (select); the entries are as they were.
        virtual void selectionChanged() {}
    };

    explicit EntryList(Order order = Order::Sorted) : order_(order) {}

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] const std::string& at(std::size_t index) const { return entries_.at(index); }
    [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
    // A note shown beside an entry (the processed-mail list's reasons); empty when none.
    [[nodiscard]] const std::string& noteAt(std::size_t index) const;

    // Sorted: ascending, ignoring the case of A to Z, after equal entries.
    // Appended: at the end. Returns the new entry's index. The selection
    // stays on the entry it was on.
    std::size_t add(std::string entry, std::string note = {});
    // Removing the selected entry clears the selection; a selection on
    // another entry stays on that entry.
    void removeAt(std::size_t index);
    void assign(std::vector<std::string> entries);  // sorted as add would; no selection
    void clear();

    // At most one selected entry. Selecting past the end selects nothing.
    [[nodiscard]] std::optional<std::size_t> selected() const { return selected_; }
    void select(std::optional<std::size_t> index);

    void setListener(Listener* listener) { listener_ = listener; }

    // The list order: compares with A to Z folded to lower case, bytes otherwise.
    static bool Before(std::string_view a, std::string_view b);

private:
    class Change;
    Order order_;
    std::vector<std::string> entries_;
    std::vector<std::string> notes_;  // one per entry, in the same order
    std::optional<std::size_t> selected_;
    Listener* listener_ = nullptr;
};

}  // namespace kestrova
