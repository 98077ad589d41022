/*
 * Builds a container's table of contents and session data and encodes them as READ TOC answers.
 * build_toc picks the source by container type: one data track sized from total bytes, the
 * header's track table, or a stored format-0 answer parsed back from its bytes. Each descriptor
 * keeps its address both as packed MSF and as LBA, so encoding emits either form without
 * converting again. build_sessions reuses the built TOC except for a two-session track table,
 * whose last session starts at the header's first track.
 */
#include "medium/toc_builder.h"

#include <algorithm>
#include <span>

#include "bytes/byte_order.h"
#include "medium/msf.h"
#include "qpx/container/format.h"

namespace qpx::driver {
namespace {

using container::ContainerType;
using container::Header;

constexpr std::uint8_t kSingleTrackAdrControl = 0x14;  // ADR 1, data track
constexpr std::size_t kTocHeaderSize = 4;
constexpr std::size_t kDescriptorSize = 8;
// At most 100 descriptors are taken from a stored answer, whatever its length field says.
constexpr std::size_t kStoredDescriptors = 100;

TocModel single_track_toc(const Header& h) {
    TocModel toc;
    toc.tracks.push_back({kSingleTrackAdrControl, 1, address_from_lba(0)});
    // The lead-out sits just past the last user sector, e.g. 1,048,576 bytes give LBA 512, MSF
    // 00:08:62.
    toc.lead_out = TocDescriptor{kSingleTrackAdrControl, kLeadOutTrack,
                                 address_from_lba(h.total_bytes / container::kUserSectorSize)};
    return toc;
}

// The track entries of the header up to the first one whose control byte is
// 0, numbered from 1; the lead-out takes the last listed entry's control.
TocModel track_table_toc(const Header& h) {
    TocModel toc;
    toc.first_track = h.first_track;
    toc.last_track = h.last_track;
    // A two-session header lists tracks 1 through its first_track, the track build_sessions puts
    // at the start of session 2.
    if (h.is_two_session()) {
        toc.first_track = 1;
        toc.last_track = h.first_track;
    }
    std::uint8_t last_control = 0;
    // A zero control byte ends the list; with no track listed the lead-out gets control 0.
    for (std::size_t i = 0; i < h.tracks.size() && h.tracks[i].control != 0; ++i) {
        last_control = h.tracks[i].control;
        // Track numbers come from the entry's position, not from the header's first_track.
        toc.tracks.push_back({swap_nibbles(last_control), static_cast<std::uint8_t>(i + 1),
                              address_from_packed_msf(h.tracks[i].address)});
    }
    toc.lead_out = TocDescriptor{swap_nibbles(last_control), kLeadOutTrack, address_from_packed_msf(h.lead_out)};
    return toc;
}

// The stored READ TOC answer (format 0, MSF addresses) of types 2 and 3.
TocModel stored_toc(std::span<const std::uint8_t> stored) {
    TocModel toc;
    toc.first_track = stored[2];
    toc.last_track = stored[3];
    // The length counts the bytes after itself, 2 header bytes plus 8 per descriptor, so 26 yields
    // 3 descriptors; below 2 yields none.
    const std::size_t length = bytes::load_be16(stored, 0);
    const std::size_t count =
        std::min(length >= 2 ? (length - 2) / kDescriptorSize : 0, kStoredDescriptors);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kTocHeaderSize + i * kDescriptorSize;
        // Only bytes 1, 2 and 5..7 of a descriptor are used; indexing relies on build_toc having
        // checked the stored size.
        TocDescriptor d{stored[at + 1], stored[at + 2], address_from_packed_msf(bytes::load_be24(stored, at + 5))};
        // The lead-out is kept apart wherever it appears; a later one replaces an earlier one.
        if (d.track == kLeadOutTrack)
            toc.lead_out = d;
        else
            toc.tracks.push_back(d);
    }
    return toc;
}

void put_descriptor(std::vector<std::uint8_t>& out, const TocDescriptor& d, bool msf) {
    const std::size_t at = out.size();
    // Reserved bytes stay zero, including byte 4 in MSF form.
    out.resize(at + kDescriptorSize, 0);
    const std::span<std::uint8_t> bytes(out);
    bytes[at + 1] = d.adr_control;
    bytes[at + 2] = d.track;
    if (msf) {
        const Msf m = unpack_msf(d.address.packed_msf);
        bytes[at + 5] = static_cast<std::uint8_t>(m.minute);
        bytes[at + 6] = m.second;
        bytes[at + 7] = m.frame;
    } else {
        // A negative LBA is written as its two's complement, e.g. -150 becomes FF FF FF 6A.
        bytes::store_be32(bytes, at + 4, static_cast<std::uint32_t>(d.address.lba));
    }
}

}  // namespace

TocAddress address_from_lba(std::int64_t lba) { return {packed_msf_of_lba(lba), lba}; }

// Only the low 24 bits are kept as MSF, and the LBA derives from them, e.g. 0x000200 (00:02:00)
// gives LBA 0.
TocAddress address_from_packed_msf(std::uint32_t packed) { return {packed & 0x00FFFFFF, lba_of_packed_msf(packed)}; }

std::optional<TocModel> build_toc(const container::Container& medium) {
    const Header& h = medium.header();
    switch (h.container_type()) {
        case ContainerType::plain:
        case ContainerType::normal_blocks:
        case ContainerType::maximal_blocks: return single_track_toc(h);
        case ContainerType::toc_plain:
        case ContainerType::toc_normal_blocks:
            // A stored TOC shorter than kStoredTocSize yields no TOC instead of a read past its
            // end.
            if (medium.stored_toc().size() < container::kStoredTocSize) return std::nullopt;
            return stored_toc(medium.stored_toc());
        case ContainerType::track_table: return track_table_toc(h);
    }
    // Reached only for a type value outside the listed enumerators.
    return std::nullopt;
}

SessionModel build_sessions(const container::Container& medium, const TocModel& toc) {
    SessionModel sessions;
    const Header& h = medium.header();
    if (h.container_type() == ContainerType::track_table && h.is_two_session()) {
        sessions.last_session = 2;
        // A first_track of 0 wraps i to a huge value, so the bounds check leaves the descriptor
        // unset.
        const std::size_t i = h.first_track - 1u;
        if (i < h.tracks.size())
            sessions.first_track_of_last_session =
                TocDescriptor{swap_nibbles(h.tracks[i].control), h.first_track,
                              address_from_packed_msf(h.tracks[i].address)};
        return sessions;
    }
    // Otherwise the first listed track stands as the first track of the single session.
    if (!toc.tracks.empty()) sessions.first_track_of_last_session = toc.tracks.front();
    return sessions;
}

bool encode_toc(const TocModel& toc, bool msf, std::uint8_t starting_track, std::vector<std::uint8_t>& out) {
    out.assign(kTocHeaderSize, 0);
    out[2] = toc.first_track;
    out[3] = toc.last_track;
    bool any = false;
    // Starting at 0xAA skips every track; 0 and 1 keep all, as tracks number from 1.
    if (starting_track != kLeadOutTrack) {
        for (const TocDescriptor& d : toc.tracks) {
            if (d.track < starting_track) continue;
            put_descriptor(out, d, msf);
            any = true;
        }
    }
    const bool wants_lead_out_only = starting_track == kLeadOutTrack;
    // Only a starting track above 1 with no match fails, e.g. 5 on a 3-track TOC; an empty TOC
    // with starting track 0 still succeeds.
    if (!any && !wants_lead_out_only && starting_track > 1) return false;
    if (toc.lead_out) put_descriptor(out, *toc.lead_out, msf);
    // The length excludes its own two bytes: one track plus the lead-out gives 4 + 16 - 2 = 18.
    bytes::store_be16(out, 0, static_cast<std::uint16_t>(out.size() - 2));
    return true;
}

void encode_sessions(const SessionModel& sessions, bool msf, std::vector<std::uint8_t>& out) {
    out.assign(kTocHeaderSize, 0);
    out[2] = sessions.first_session;
    out[3] = sessions.last_session;
    // Exactly one descriptor is written, zeroed when none is known, so the answer is 12 bytes with
    // length 10.
    put_descriptor(out, sessions.first_track_of_last_session.value_or(TocDescriptor{}), msf);
    bytes::store_be16(out, 0, static_cast<std::uint16_t>(out.size() - 2));
}

}  // namespace qpx::driver
