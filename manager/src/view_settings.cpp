/*
 * Loads and saves the management program's view settings under kPositionKey. Loading goes through
 * Reader, which returns the ViewSettings default for any value that is missing, of the wrong type
 * or out of its range, then repairs a few values that must not be zero and makes a hidden sort
 * column fall back to the description. Saving writes every field as a dword or string inside one
 * registry transaction.
 */
#include "view_settings.h"

#include <cstdint>
#include <cstdlib>

#include "registry/registry.h"

namespace qpx::manager {
namespace {

using reg::Key;

// With `open` false every read returns its fallback, so a missing key loads the defaults.
struct Reader {
    Key key;
    bool open = false;

    int number(const char* name, int fallback, int low, int high) const {
        std::uint32_t value = 0;
        if (!open || key.query_dword(name, value) != reg::kSuccess) return fallback;
        // Reinterprets the dword as signed 32 bits, so a stored 0xFFFFFFFF reads as -1 and is
        // checked against `low`.
        const int signed_value = static_cast<int>(static_cast<std::int32_t>(value));
        return signed_value < low || signed_value > high ? fallback : signed_value;
    }
    // Only 0 and 1 count; a stored 2 gives the fallback, not true.
    bool flag(const char* name, bool fallback) const { return number(name, fallback ? 1 : 0, 0, 1) != 0; }
    std::string text(const char* name, const std::string& fallback) const {
        reg::Value value;
        // The type is checked first so a dword under a string's name gives the fallback.
        if (!open || key.query(name, value) != reg::kSuccess || value.type != reg::ValueType::String) return fallback;
        std::string out;
        key.query_string(name, out);
        return out;
    }
};

constexpr int kMaxExtent = 100000;
constexpr int kMaxWidth = 4000;

}  // namespace

ViewSettings load_view_settings() {
    ViewSettings s;
    Reader r;
    r.open = Key::open(reg::Hive::CurrentUser, kPositionKey, reg::Access::Read, r.key) == reg::kSuccess;
    s.window_left = r.number("WindowPosLeft", s.window_left, -kMaxExtent, kMaxExtent);
    s.window_top = r.number("WindowPosTop", s.window_top, -kMaxExtent, kMaxExtent);
    s.window_right = r.number("WindowPosRight", s.window_right, -kMaxExtent, kMaxExtent);
    s.window_bottom = r.number("WindowPosBottom", s.window_bottom, -kMaxExtent, kMaxExtent);
    s.drives_list_width = r.number("DrivesListViewWidth", s.drives_list_width, 0, kMaxWidth);
    s.images_list_height = r.number("ImagesListViewHigh", s.images_list_height, 0, kMaxWidth);
    s.content_view_shown = r.flag("ContentViewShow", s.content_view_shown);
    s.show_animation = r.flag("ShowAnimation", s.show_animation);
    s.toolbar_texts = r.flag("ToolBarTexte", s.toolbar_texts);
    s.drive_column1_width = r.number("DrivesListViewColumn1Width", s.drive_column1_width, 0, kMaxWidth);
    // Zero is within range but means unset, so it is replaced by the default widths 65 here and
    // 127 below.
    if (s.drive_column1_width == 0) s.drive_column1_width = 65;
    s.drive_column2_width = r.number("DrivesListViewColumn2Width", s.drive_column2_width, 0, kMaxWidth);
    if (s.drive_column2_width == 0) s.drive_column2_width = 127;
    s.drives_large_icons = r.flag("DrivesListViewLargeIcons", s.drives_large_icons);
    s.images_display_type = r.number("ImagesListViewDisplayType", s.images_display_type, 0, 3);
    // The range allows ±kColumnCount; 0 has no column and becomes ascending by column 0 (1).
    s.sorted_by = r.number("ImagesListViewSortedBy", s.sorted_by, -kColumnCount, kColumnCount);
    if (s.sorted_by == 0) s.sorted_by = 1;
    for (int c = 0; c < kColumnCount; ++c) {
        // Registry names count columns from 1, so column 0 is ImagesListViewColumn1Width.
        const std::string name = "ImagesListViewColumn" + std::to_string(c + 1) + "Width";
        // Widths below 1 fall back to the column's own default width from kColumns.
        s.columns.widths[c] = r.number(name.c_str(), kColumns[c].default_width, 1, kMaxWidth);
    }
    // The fallback is the default layout formatted, so a missing value reads back that layout.
    read_column_order(r.text("ImagesListViewColumnOrder", format_column_order(s.columns)), s.columns);
    s.search_path = r.text("SearchPath", s.search_path);
    s.standard_icons_only = r.flag("StdQPXIconsOnly", s.standard_icons_only);
    // A sort column that is not shown sorts by the description instead.
    if (!s.columns.is_shown(std::abs(s.sorted_by) - 1)) s.sorted_by = s.sorted_by < 0 ? -1 : 1;
    return s;
}

bool save_view_settings(const ViewSettings& s) {
    Key key;
    if (Key::create(reg::Hive::CurrentUser, kPositionKey, key) != reg::kSuccess) return false;
    reg::Transaction tx(reg::Hive::CurrentUser);
    bool ok = tx.status() == reg::kSuccess;
    auto put = [&](const std::string& name, int value) {
        // Negative values are cast to their two's-complement dword, which number() turns back into
        // the same int.
        ok = ok && key.set_dword(name, static_cast<std::uint32_t>(value)) == reg::kSuccess;
    };
    put("WindowPosLeft", s.window_left);
    put("WindowPosTop", s.window_top);
    put("WindowPosRight", s.window_right);
    put("WindowPosBottom", s.window_bottom);
    put("DrivesListViewWidth", s.drives_list_width);
    put("ImagesListViewHigh", s.images_list_height);
    // Bools go in as 0 or 1, the only values flag() accepts.
    put("ContentViewShow", s.content_view_shown);
    put("ShowAnimation", s.show_animation);
    put("ToolBarTexte", s.toolbar_texts);
    put("DrivesListViewColumn1Width", s.drive_column1_width);
    put("DrivesListViewColumn2Width", s.drive_column2_width);
    put("DrivesListViewLargeIcons", s.drives_large_icons);
    put("ImagesListViewDisplayType", s.images_display_type);
    put("ImagesListViewSortedBy", s.sorted_by);
    for (int c = 0; c < kColumnCount; ++c)
        put("ImagesListViewColumn" + std::to_string(c + 1) + "Width", s.columns.widths[c]);
    ok = ok && key.set_string("ImagesListViewColumnOrder", format_column_order(s.columns)) == reg::kSuccess;
    ok = ok && key.set_string("SearchPath", s.search_path) == reg::kSuccess;
    put("StdQPXIconsOnly", s.standard_icons_only);
    return ok && tx.commit() == reg::kSuccess;
}

}  // namespace qpx::manager
