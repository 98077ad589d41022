// The data track of a disc (a cue/bin, .toc or .nrg image) as a sector
// source of 2,048-byte user data: source sector i is disc sector start + i.
#pragma once

#include <cstdint>
#include <memory>

#include "discs/disc_source.h"
#include "qpx/container_writer/sector_source.h"

namespace qpx::container_writer {

class DiscTrackSource final : public SectorSource {
public:
    DiscTrackSource(cdrom::DiscSource& disc, std::uint32_t start, std::uint32_t end);
    std::size_t sector_bytes() const override { return cdrom::kUserDataSize; }
    std::uint32_t sector_count() const override { return end_ - start_; }
    void read(std::uint32_t first, std::span<std::uint8_t> out) const override;
    // Stops at the first sector the disc cannot give, as a copy of a
    // damaged disc does.
    std::uint32_t read_some(std::uint32_t first, std::span<std::uint8_t> out) const override;

private:
    cdrom::DiscSource& disc_;
    std::uint32_t start_;
    std::uint32_t end_;
};

struct DataTrackSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the next track's start or the lead-out
};

// The disc's first track, which must be a data track. Throws otherwise.
DataTrackSpan first_data_track(cdrom::DiscSource& disc);

}  // namespace qpx::container_writer
