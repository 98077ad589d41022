// The emulated drives as the management program lists them: one slot per
// drive unit, with the container path the per-drive list names for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qpx::manager {

struct DriveSlot {
    int unit = 0;
    char letter = '?';
    std::string path;         // empty when the drive holds nothing
    int container_index = 0;  // catalogue number of `path`, 0 when unknown
    std::string description;
};

// Splits the per-drive list ("path;path;;") into `count` paths; missing
// fields are empty.
std::vector<std::string> split_container_files(const std::string& text, std::size_t count);
std::string join_container_files(const std::vector<DriveSlot>& slots);

// Reads the library's per-drive list, growing the buffer as needed.
std::optional<std::string> read_container_files();

struct SlotsRead {
    std::vector<DriveSlot> slots;
    bool fewer_letters_than_units = false;
};
// The drive slots from the library: units, their letters and paths. An empty
// per-drive list is written as one ";" per drive first. No slots while no
// drive letter is served.
SlotsRead read_drive_slots();

}  // namespace qpx::manager
