/*
 * Reads a disc's data track as 2,048-byte user-data sectors, turning source sector numbers into
 * disc sectors by adding the track start, and finds the disc's first track from its TOC.
 */
#include "disc_track_source.h"

#include <stdexcept>
#include <string>

namespace qpx::container_writer {

using cdrom::ReadStatus;
using cdrom::SectorForm;

DiscTrackSource::DiscTrackSource(cdrom::DiscSource& disc, std::uint32_t start, std::uint32_t end)
    : disc_(disc), start_(start), end_(end) {
    if (end < start) throw std::invalid_argument("data track ends before it starts");
}

void DiscTrackSource::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    // Anything short of the full request is an error; the message names the request's first disc
    // sector.
    if (read_some(first, out) * cdrom::kUserDataSize != out.size())
        throw std::runtime_error("sector " + std::to_string(start_ + first) + " of " + disc_.name() +
                                 " cannot be read");
}

std::uint32_t DiscTrackSource::read_some(std::uint32_t first, std::span<std::uint8_t> out) const {
    const auto count = static_cast<std::uint32_t>(out.size() / cdrom::kUserDataSize);
    // Only whole sectors inside the track are accepted; the 64-bit sum keeps first + count from
    // wrapping.
    if (out.size() % cdrom::kUserDataSize != 0 || std::uint64_t{first} + count > sector_count())
        throw std::out_of_range("sector " + std::to_string(first) + " beyond the data track");
    if (disc_.read(start_ + first, count, SectorForm::UserData, out) == ReadStatus::Ok) return count;
    // The request fails as a whole: find the first sector that cannot be read.
    for (std::uint32_t i = 0; i < count; ++i)
        if (disc_.read(start_ + first + i, 1, SectorForm::UserData,
                       out.subspan(std::size_t{i} * cdrom::kUserDataSize, cdrom::kUserDataSize)) != ReadStatus::Ok)
            return i;
    // Every single-sector read worked, so the whole request is there after all.
    return count;
}

DataTrackSpan first_data_track(cdrom::DiscSource& disc) {
    cdrom::Toc toc;
    if (const ReadStatus st = disc.read_toc(toc); st != ReadStatus::Ok)
        throw std::runtime_error("cannot read the table of contents of " + disc.name() + ": " + cdrom::to_string(st));
    // At least two descriptors are needed: the first track and the one after it, whose address
    // ends it. A first descriptor that is already the lead-out means the disc has no track.
    if (toc.descriptors.size() < 2 || toc.descriptors[0].track == cdrom::kLeadOutTrack)
        throw std::runtime_error(disc.name() + " has no track");
    // Control bit 0x04 marks a data track.
    if ((toc.descriptors[0].adr_control & 0x04) == 0)
        throw std::runtime_error("the first track of " + disc.name() + " is not a data track");
    return {toc.descriptors[0].address, toc.descriptors[1].address};
}

}  // namespace qpx::container_writer
