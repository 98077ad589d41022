/*
 * Turns a wizard job into the layout of the container it makes: which tracks are copied, in what
 * order and at which container addresses, plus the container type, disc format, and storage and
 * read form of data tracks. A job with one data track becomes a single data area. Single-data,
 * multisession and CD-Extra jobs keep every track at its disc addresses and only flag which ones
 * are read. Other jobs list the copied tracks from sector 0, data tracks first, then selected
 * audio tracks in the user's order. A mixed-mode job left with no audio collapses back into a
 * single data area.
 */
#include "container_layout.h"

#include <algorithm>
#include <stdexcept>

namespace qpx::writer {
namespace {

using container::ContainerType;
using container::Storage;

// The data-track bit lives in the record's storage field; the same test is used by the disc
// analysis.
bool is_data(const TrackRecord& r) { return (r.storage & kDataTrackBit) != 0; }

// Only the low byte of the compression code counts; codes other than normal and maximal give the
// plain container type.
ContainerType single_area_type(std::int32_t compression_code) {
    switch (compression_code & 0xFF) {
        case compression::normal: return ContainerType::normal_blocks;
        case compression::maximal: return ContainerType::maximal_blocks;
        default: return ContainerType::plain;
    }
}

}  // namespace

JobLayout plan_layout(const CBuildInfo& job) {
    JobLayout l;
    const std::uint16_t type = job.m_nDiscType;
    const bool raw = type == disc_type::cdi_bridge || type == disc_type::korrektur2;
    l.correcting = type == disc_type::korrektur1 || type == disc_type::korrektur2;
    l.data_form = type == disc_type::cdi_bridge    ? cdrom::SectorForm::RawData
                  : type == disc_type::korrektur2 ? cdrom::SectorForm::Audio
                                                  : cdrom::SectorForm::UserData;
    const std::int32_t code = job.m_nCompression & 0xFF;
    l.data_storage = raw                               ? Storage::raw
                     : code == compression::maximal ? Storage::maximal
                     : code == compression::normal  ? Storage::normal
                                                    : Storage::plain;
    // The count is capped at the table's size, so a larger track count in the job never indexes
    // past the track table.
    const std::size_t count = std::min<std::size_t>(job.m_nTrackCount, kJobTrackCount);
    if (count == 0) throw std::invalid_argument("the job names no tracks");

    // One data track: a single data area from sector 16 on.
    if (count < 2 && type != disc_type::audio && type != disc_type::cd_extra && type != disc_type::korrektur2) {
        // Audio, CD-Extra and Korrektur 2 jobs never take this path even with one track; they go
        // through the track table below.
        if (!is_data(job.m_trackTable[0]) || !job.m_bCopyData)
            throw std::invalid_argument("the job's only track is no data track to copy");
        l.single_area = true;
        l.type = single_area_type(code);
        l.disc_format = type == disc_type::korrektur1 ? disc_type::korrektur1 : disc_type::single_data;
        // Only the start is moved to 0 while the disc end stays, so the area runs from disc sector
        // 0 to the track's end and takes in the volume descriptor at sector 16.
        LayoutEntry e{job.m_trackTable[0], 0, true, true};
        e.track.start = 0;
        e.track.end = job.m_trackTable[0].end;
        l.entries.push_back(e);
        return l;
    }

    const bool keep_addresses =
        type == disc_type::single_data || type == disc_type::multisession || type == disc_type::cd_extra;
    // An audio track counts only when audio copying is on and its order record marks it selected.
    auto selected_audio = [&](std::size_t i) { return job.m_bCopyAudio && job.m_trackOrder[i].selected != 0; };
    if (keep_addresses) {
        for (std::size_t i = 0; i < count; ++i) {
            const TrackRecord& r = job.m_trackTable[i];
            // At disc addresses every track is listed so its place on the disc is kept; the copy
            // flag alone decides whether it is read.
            l.entries.push_back({r, i, is_data(r), is_data(r) ? job.m_bCopyData : selected_audio(i)});
        }
        l.first_track = job.m_discSummary.first_track;
        l.last_track = job.m_discSummary.last_track;
    } else {
        std::vector<std::size_t> order;
        if (job.m_bCopyData)
            for (std::size_t i = 0; i < count; ++i)
                if (is_data(job.m_trackTable[i])) order.push_back(i);
        std::vector<std::size_t> audio;
        for (std::size_t i = 0; i < count; ++i)
            if (!is_data(job.m_trackTable[i]) && selected_audio(i)) audio.push_back(i);
        // A stable sort keeps table order among tracks with the same position.
        std::stable_sort(audio.begin(), audio.end(), [&](std::size_t a, std::size_t b) {
            return job.m_trackOrder[a].position < job.m_trackOrder[b].position;
        });
        order.insert(order.end(), audio.begin(), audio.end());
        std::uint32_t sum = 0;
        for (std::size_t i : order) {
            const TrackRecord& r = job.m_trackTable[i];
            LayoutEntry e{r, i, is_data(r), true};
            // Tracks are packed back to back: a track from 150 to 4000 becomes 0..3850, and the
            // next one starts at 3851.
            e.track.start = sum;
            e.track.end = sum + (r.end - r.start);
            sum = e.track.end + 1;
            l.entries.push_back(e);
        }
        l.first_track = 1;
        // Here the tracks are numbered 1 to the entry count.
        l.last_track = static_cast<std::uint8_t>(l.entries.size());
    }
    // Fails when nothing is read, e.g. a kept-address job with every copy flag off, or a
    // renumbered job whose order came out empty.
    if (std::none_of(l.entries.begin(), l.entries.end(), [](const LayoutEntry& e) { return e.copy; }))
        throw std::invalid_argument("the job selects no track to copy");

    const bool has_data = std::any_of(l.entries.begin(), l.entries.end(), [](const LayoutEntry& e) { return e.data && e.copy; });
    const bool has_audio = std::any_of(l.entries.begin(), l.entries.end(), [](const LayoutEntry& e) { return !e.data && e.copy; });
    l.type = ContainerType::track_table;
    l.disc_format = type;
    // A mixed-mode job copying only audio is written as an audio disc.
    if (type == disc_type::mixed_mode && !has_data) l.disc_format = disc_type::audio;
    if (type == disc_type::mixed_mode && !has_audio) {
        // The data track alone: a single data area, as a one-track disc.
        l.single_area = true;
        l.type = single_area_type(code);
        l.disc_format = disc_type::single_data;
        const auto data = std::find_if(l.entries.begin(), l.entries.end(), [](const LayoutEntry& e) { return e.data; });
        l.entries = {*data};
        return l;
    }
    // For CD-Extra the last entry's disc start is kept; its addresses are the disc's own on this
    // path.
    if (type == disc_type::cd_extra && !l.entries.empty()) l.last_track_start = l.entries.back().track.start;
    return l;
}

}  // namespace qpx::writer
