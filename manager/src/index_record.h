// One catalogue entry as the library stores it: five fields separated by
// ",": path, default drive letter, hotkey flags, hotkey key, start
// application (which takes the rest of the text, commas included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qpx::manager {

struct IndexRecord {
    std::string path;
    char default_drive = ' ';  // ' ' when there is none
    std::uint16_t hotkey_flags = 0;  // 1 Shift, 2 Ctrl, 4 Alt, 8 extended key
    std::uint16_t hotkey_key = 0;    // virtual-key code, 0 without a hotkey
    std::string start_application;

    bool has_default_drive() const { return default_drive != ' ' && default_drive != '\0'; }
};

IndexRecord parse_index_record(std::string_view text);
std::string format_index_record(const IndexRecord& record);

}  // namespace qpx::manager
