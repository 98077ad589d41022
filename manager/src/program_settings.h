// The settings several programs share, under the user's "Settings" key.
#pragma once

#include <string>

namespace qpx::manager {

inline constexpr const char* kSettingsKey = "Software\\Norbeck\\Quoplex 3\\Settings";

enum class Priority { Normal = 0, Low = 1, High = 2 };

struct ProgramSettings {
    std::string default_image_path;
    bool writer_auto_close = false;
    bool discogate_enabled = false;
    bool audio_create_folder_auto = false;
    bool first_step_wizard = true;
    bool show_tray_icon = true;
    Priority thread_priority = Priority::Normal;

    bool operator==(const ProgramSettings&) const = default;
};

// Missing values (or a missing key) give the defaults; a priority above 2
// counts as high.
ProgramSettings load_program_settings();
// Creates the key when needed and writes all seven values.
bool save_program_settings(const ProgramSettings& settings);

}  // namespace qpx::manager
