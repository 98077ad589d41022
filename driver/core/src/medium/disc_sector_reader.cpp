/*
 * Reads one sector through the container: a defect-map mark fails first, then the located area's
 * stride chooses between stored raw sectors and 2,048-byte user data rebuilt as mode 1, and a
 * wrong_track_mode answer from locate routes to the track's wave file. The reader keeps the last
 * wave file open, remembering which track node it serves, so consecutive audio reads from that
 * track do not reopen it.
 */
#include "medium/disc_sector_reader.h"

#include <algorithm>
#include <optional>

#include "medium/mode1_sector.h"
#include "qpx/container/errors.h"
#include "qpx/container/format.h"
#include "medium/wave_path.h"

namespace qpx::driver {
namespace {

using container::Errc;

}  // namespace

DiscSectorReader::DiscSectorReader(const container::Container& medium, container::BlockCache& cache,
                                   std::string container_path)
    : medium_(medium), cache_(cache), container_path_(std::move(container_path)) {}

std::error_code DiscSectorReader::read(std::uint32_t sector, bool user_data_only,
                                       std::span<std::uint8_t, kCdSectorBytes> out, SectorKind& kind) {
    if (medium_.defect_map().is_marked(sector)) return Errc::defective_sector;
    container::SectorLocation where;
    const std::error_code located = medium_.locate(sector, where);
    // locate reports an audio track as wrong_track_mode; here that is the signal to serve samples,
    // not a failure.
    if (located == Errc::wrong_track_mode) {
        kind = SectorKind::audio;
        return read_audio(sector, out);
    }
    if (located) return located;

    // A zero-filled area is read as user data even when its stride is the raw size.
    if (where.kind != container::AreaKind::zeros && where.stride == container::kRawSectorSize) {
        if (const std::error_code ec = medium_.read_raw_sector(sector, out, cache_)) return ec;
        kind = kind_of_raw_data_sector(out);
        return {};
    }
    kind = SectorKind::mode1;
    std::array<std::uint8_t, container::kUserSectorSize> user{};
    if (const std::error_code ec = medium_.read_sector(sector, user, cache_)) return ec;
    // With user_data_only the other bytes of `out` are left as the caller had them.
    if (user_data_only)
        std::copy(user.begin(), user.end(), out.begin() + kMode1DataAt);
    else
        build_mode1_sector(sector, user, out);
    return {};
}

std::error_code DiscSectorReader::read_audio(std::uint32_t sector, std::span<std::uint8_t, kCdSectorBytes> out) {
    const container::TrackTable& nodes = medium_.track_nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const container::TrackNode& node = nodes[i];
        if (node.is_unused() || node.storage_kind() != container::Storage::wave) continue;
        if (sector < node.start || sector >= node.end) continue;
        if (wave_node_ != static_cast<int>(i)) {
            // Cleared first so a failed open leaves no node marked open, and the next read of this
            // track tries again.
            wave_node_ = -1;
            // Unlike a play record's path, a wave file read here has no length limit.
            const auto where = wave_location_of(container_path_, node);
            if (!where || wave_.open(*where)) return Errc::medium_error;
            wave_node_ = static_cast<int>(i);
        }
        const std::error_code ec = wave_.read_sector(sector - node.start, out);
        return ec ? std::error_code(Errc::medium_error) : std::error_code{};
    }
    return Errc::not_found;
}

}  // namespace qpx::driver
