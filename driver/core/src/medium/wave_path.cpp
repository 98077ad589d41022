/*
 * Locates an audio track's wave file beside its container: the folder is the container path
 * through its last slash, the name is the node's checked bare name. wave_path_of joins them and
 * gives nothing for paths longer than kMaxWavePathBytes.
 */
#include "medium/wave_path.h"

#include "qpx/driver/services.h"

namespace qpx::driver {

std::optional<WaveLocation> wave_location_of(std::string_view container_path, const container::TrackNode& node) {
    if (node.storage_kind() != container::Storage::wave) return std::nullopt;
    const auto name = node.safe_wave_file_name();
    if (!name) return std::nullopt;
    const std::size_t slash = container_path.rfind('/');
    WaveLocation where;
    where.folder = slash == std::string_view::npos ? std::string() : std::string(container_path.substr(0, slash + 1));
    where.name = *name;
    return where;
}

std::optional<std::string> wave_path_of(std::string_view container_path, const container::TrackNode& node) {
    const auto where = wave_location_of(container_path, node);
    if (!where) return std::nullopt;
    std::string path = where->path();
    if (path.size() > kMaxWavePathBytes) return std::nullopt;
    return path;
}

}  // namespace qpx::driver
