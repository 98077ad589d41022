// A catalogue entry with what the container file's header tells about it:
// the record the lists show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "index_record.h"

namespace qpx::manager {

enum class Compression { None = 0, Normal = 1, Maximal = 2, Audio = 3 };

// Type icons of the lists.
namespace type_icon {
inline constexpr int other = 0;
inline constexpr int not_available = 1;
inline constexpr int audio = 2;
inline constexpr int data = 3;
inline constexpr int data_with_audio = 4;
inline constexpr int audio_then_data = 5;
inline constexpr int cdi_bridge = 6;
}  // namespace type_icon

struct ContainerRecord {
    int index = -1;
    IndexRecord entry;
    std::string description;
    bool available = false;       // the header could be read
    bool bad_signature = false;   // readable header, but not a container's
    std::string signature;        // the header's signature text when bad
    int size_mb = 0;
    std::int64_t created = 0;     // nanoseconds since 1970 (birth time, else change time)
    Compression compression = Compression::None;
    int icon = type_icon::not_available;
    bool has_audio_files = false;
    // Wave files beside the container: bare names only, never a path that
    // would reach another folder.
    std::vector<std::string> wave_files;
    std::optional<std::filesystem::path> own_icon;  // "<name>.ico" beside the container

    // "Normal / Audio" style: the compression and, for data discs with
    // audio tracks, "Audio" after it.
    bool shows_audio_suffix() const {
        return icon == type_icon::data_with_audio || icon == type_icon::audio_then_data;
    }
};

// Reads the header (and track table) of the record's container file.
ContainerRecord read_container_record(int index, const IndexRecord& entry);

// The file name without folder and extension.
std::string file_title(const std::string& path);

}  // namespace qpx::manager
