// The view settings the management program keeps between runs, under the
// user's "Position" section of the program's profile key.
#pragma once

#include <string>

#include "column_layout.h"

namespace qpx::manager {

inline constexpr const char* kPositionKey = "Software\\Norbeck\\Quoplex 3\\Quoplex 3\\Position";

struct ViewSettings {
    int window_left = -1, window_top = 0, window_right = 0, window_bottom = -1;
    int drives_list_width = 192;
    int images_list_height = 300;
    bool content_view_shown = true;
    bool show_animation = true;
    bool toolbar_texts = true;
    int drive_column1_width = 65;
    int drive_column2_width = 127;
    bool drives_large_icons = true;
    int images_display_type = 1;  // 0 large icons, 1 details, 2 small icons, 3 list
    int sorted_by = 1;            // +(column + 1) ascending, -(column + 1) descending
    ColumnLayout columns;
    std::string search_path;
    bool standard_icons_only = false;

    bool has_window_rect() const { return window_bottom >= 0; }
};

// Reads every value; a missing value, one of the wrong type, or one out of
// its range gives the default.
ViewSettings load_view_settings();
// Writes every value; false when the key cannot be written.
bool save_view_settings(const ViewSettings& settings);

}  // namespace qpx::manager
