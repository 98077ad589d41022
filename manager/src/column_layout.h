// The container list's columns: their fixed table, and the order and widths
// the user chose. Column 0 (the description) is always shown and first.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::manager {

inline constexpr int kColumnCount = 9;

enum class SortRule { TextIgnoringCase, Text, Number, FileTime };

struct ColumnSpec {
    int caption_id;
    int default_width;
    bool right_aligned;
    SortRule rule;
};

namespace column {
inline constexpr int description = 0;
inline constexpr int path = 1;
inline constexpr int default_drive = 2;
inline constexpr int in_use = 3;
inline constexpr int compression = 4;
inline constexpr int size = 5;
inline constexpr int created = 6;
inline constexpr int start_application = 7;
inline constexpr int hotkey = 8;
}  // namespace column

extern const std::array<ColumnSpec, kColumnCount> kColumns;

struct ColumnLayout {
    // Display position -> column; the shown columns are position 0 and the
    // positions after it up to the first 0.
    std::array<int, kColumnCount> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::array<int, kColumnCount> widths{};

    ColumnLayout();
    // Shown columns in display order (column 0 first).
    std::vector<int> shown() const;
    bool is_shown(int column) const;
    // Shows exactly `columns` after column 0, in that order.
    void set_shown(const std::vector<int>& columns);
};

// Reads a saved order ("0,3,1,0,0,0,0,0,0,"): positions given replace those
// of `layout`, the others keep their values. A text naming a column outside
// 0..8, a column twice, or any column but 0 first leaves the order as the
// defaults instead; false then.
bool read_column_order(std::string_view text, ColumnLayout& layout);
// "0,1,2,3,4,5,6,7,8," - each number followed by ",".
std::string format_column_order(const ColumnLayout& layout);

}  // namespace qpx::manager
