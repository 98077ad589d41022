/*
 * Holds the fixed table of nine column specs and turns a layout's position-to-column order into
 * comma-separated text and back. A new layout puts each column at its own position and takes its
 * widths from the table. shown() and set_shown read and rewrite the order up to the first 0 after
 * position 0. read_column_order parses into a copy and keeps it only after both parsing and the
 * uniqueness check pass; otherwise it restores the default order and leaves widths untouched.
 */
#include "column_layout.h"

#include <algorithm>
#include <charconv>

namespace qpx::manager {

const std::array<ColumnSpec, kColumnCount> kColumns = {{
    {61204, 169, false, SortRule::TextIgnoringCase},
    {61205, 243, false, SortRule::Text},
    {61206, 78, false, SortRule::Text},
    {61207, 84, false, SortRule::Text},
    {61208, 75, false, SortRule::Text},
    {61209, 71, true, SortRule::Number},
    {61210, 100, false, SortRule::FileTime},
    {61222, 91, false, SortRule::Text},
    {61234, 50, false, SortRule::Text},
}};

ColumnLayout::ColumnLayout() {
    // Widths start from each column's default width in the table, in catalogue order, not display
    // order.
    for (int c = 0; c < kColumnCount; ++c) widths[c] = kColumns[c].default_width;
}

std::vector<int> ColumnLayout::shown() const {
    std::vector<int> columns{0};
    // Column 0 is added first whatever order[0] holds, and the scan stops at the first 0, so
    // {0,3,1,0,…} yields {0,3,1}.
    for (int p = 1; p < kColumnCount && order[p] != 0; ++p) columns.push_back(order[p]);
    return columns;
}

bool ColumnLayout::is_shown(int column) const {
    const auto s = shown();
    return std::find(s.begin(), s.end(), column) != s.end();
}

void ColumnLayout::set_shown(const std::vector<int>& columns) {
    // Zeros mark the end of the shown list, so entries that are 0, out of range, repeated or past
    // the ninth position are skipped rather than stored.
    order.fill(0);
    int p = 1;
    for (int c : columns)
        if (c > 0 && c < kColumnCount && p < kColumnCount && std::find(order.begin() + 1, order.end(), c) == order.end())
            order[p++] = c;
}

bool read_column_order(std::string_view text, ColumnLayout& layout) {
    std::array<int, kColumnCount> order = layout.order;
    std::size_t pos = 0;
    // Positions the text does not reach keep the layout's values, and entries after the ninth are
    // ignored; a trailing comma ends the loop because pos reaches the text's end.
    for (int p = 0; p < kColumnCount && pos < text.size(); ++p) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        int column = -1;
        auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + comma, column);
        // An empty field such as "0,,1", trailing characters or a number outside 0..8 rejects the
        // whole text.
        if (ec != std::errc() || ptr != text.data() + comma || column < 0 || column >= kColumnCount) {
            layout.order = ColumnLayout().order;
            return false;
        }
        order[p] = column;
        pos = comma + 1;
    }
    // Column 0 first; every other column at most once before the first 0.
    bool valid = order[0] == 0;
    std::array<bool, kColumnCount> seen{};
    // Only positions before the first 0 are checked; anything after it is never shown and may
    // repeat.
    for (int p = 1; valid && p < kColumnCount && order[p] != 0; ++p) {
        valid = !seen[order[p]];
        seen[order[p]] = true;
    }
    layout.order = valid ? order : ColumnLayout().order;
    return valid;
}

std::string format_column_order(const ColumnLayout& layout) {
    std::string text;
    // All nine positions are written, hidden zeros included, so the text reads back to the same
    // order.
    for (int column : layout.order) text += std::to_string(column) + ",";
    return text;
}

}  // namespace qpx::manager
