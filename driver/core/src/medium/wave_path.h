// Where the wave file of an audio track lives: beside its container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qpx/container/track_node.h"

namespace qpx::driver {

// A wave file as its container names it: the container's folder (its path
// cut after the last "/", empty for the current folder) and the node's bare
// file name. The file is opened inside that folder by name, never through
// the joined path, so a symbolic link in its place is refused.
struct WaveLocation {
    std::string folder;
    std::string name;
    std::string path() const { return folder + name; }
};

// Nothing for a node that is not a wave track or a name that is not a bare
// file name ("/", "..", empty).
std::optional<WaveLocation> wave_location_of(std::string_view container_path, const container::TrackNode& node);

// The location's path for a play record: nothing as above, or when the
// path is longer than a play record holds.
std::optional<std::string> wave_path_of(std::string_view container_path, const container::TrackNode& node);

}  // namespace qpx::driver
