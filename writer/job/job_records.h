// The three kinds of build job handed to the writer, as records in memory.
// Their stored layouts are in job_codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qpx/container/format.h"
#include "qpx/container/track_node.h"

namespace qpx::writer {

inline constexpr std::size_t kJobTrackCount = 70;

// Disc type codes shared by jobs, container headers and the activity log:
// the container's disc formats, and "not known yet" for a job still to be
// analysed.
namespace disc_type {
using namespace container::disc_format;
inline constexpr std::uint16_t unknown = 255;
}  // namespace disc_type

// Compression codes of jobs.
namespace compression {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t normal = 1;
inline constexpr std::int32_t maximal = 6;
}  // namespace compression

// The control byte's data-track bit (byte 8 of a job's track record).
inline constexpr std::uint8_t kDataTrackBit = 0x40;

// A track record: start, end, control byte (or, in the writer, the storage
// kind) and a 128-byte title. Same 137-byte layout as a container's node.
using TrackRecord = container::TrackNode;
using TrackTable = std::array<TrackRecord, kJobTrackCount>;

struct TrackOrder {
    std::int32_t position = 0;
    std::int32_t selected = 1;
    bool operator==(const TrackOrder&) const = default;
};
using TrackOrderTable = std::array<TrackOrder, kJobTrackCount>;

struct DiscSummary {
    std::uint8_t first_track = 0;
    std::uint8_t last_track = 0;
    std::uint32_t lead_out = 0;
    bool operator==(const DiscSummary&) const = default;
};

// The wave format header (18 bytes) and up to 64 bytes of extra data.
struct WaveFormat {
    std::uint16_t format_tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t samples_per_second = 44100;
    std::uint32_t average_bytes_per_second = 176400;
    std::uint16_t block_align = 4;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t extra_size = 0;
    std::array<std::uint8_t, 64> extra{};
    bool operator==(const WaveFormat&) const = default;
};

inline constexpr std::int32_t kFadeUnset = 0xFFFF;

// A wizard job; also the writer's working form of every job.
struct CBuildInfo {
    std::string m_strSourceDrive;
    std::string m_strSourceName;
    std::string m_strContainerPath;
    std::string m_strDescription;
    std::string m_strDefaultDrive;
    std::string m_strStartApp;
    std::string m_strDiscToc;
    std::int32_t m_nCompression = 0;
    bool m_bBinarySearch = false;
    bool m_bCreateFolder = false;
    bool m_bCopyData = false;
    bool m_bCopyAudio = false;
    bool m_bHasData = false;
    bool m_bHasAudio = false;
    bool m_bIgnoreDefects = false;
    bool m_bAnalog = true;
    bool m_bCacheAudio = false;
    std::uint16_t m_nTrackCount = 0;
    std::uint16_t m_nDiscType = 0;
    std::uint16_t m_nDataSectorSize = 0;
    std::uint16_t m_nHotkeyKey = 0;
    std::uint16_t m_nHotkeyMods = 0;
    std::uint16_t m_nCopyMethod = 0;
    std::int32_t m_nTotalSectors = 0;
    std::int32_t m_nDataSectors = 0;
    std::int32_t m_nDataTracks = 0;
    std::int32_t m_nDiscDataTracks = 0;
    std::int32_t m_nAudioSectors = 0;
    std::int32_t m_nAudioTracks = 0;
    std::int32_t m_nDiscAudioTracks = 0;
    std::int32_t m_nAudioBytesPerSector = 0;
    std::int32_t m_nPlayFadePos = kFadeUnset;
    std::int32_t m_nWaveFadePos = kFadeUnset;
    std::int32_t m_nAudioFadePos = kFadeUnset;
    TrackTable m_trackTable{};
    TrackOrderTable m_trackOrder = filled_order({0, 1});
    DiscSummary m_discSummary{};
    WaveFormat m_waveFormat{};

    static TrackOrderTable filled_order(TrackOrder pair) {
        TrackOrderTable t;
        t.fill(pair);
        return t;
    }
};

// One audio CD whose tracks are read into the cache folder.
struct CBuildPreCache {
    std::string m_strSourceDrive;
    std::string m_strDiscToc;
    std::string m_strDiscName;
    bool m_bAnalog = true;
    bool m_bCacheAudio = false;
    bool m_bAllCached = false;
    std::uint16_t m_nTrackCount = 0;
    std::uint16_t m_nDiscType = 0;
    std::int32_t m_nAudioSectors = 0;
    std::int32_t m_nAudioTracks = 0;
    std::int32_t m_nPlayFadePos = kFadeUnset;
    std::int32_t m_nWaveFadePos = kFadeUnset;
    std::int32_t m_nAudioFadePos = kFadeUnset;
    TrackTable m_trackTable{};
    TrackOrderTable m_trackOrder = CBuildInfo::filled_order({0, 0});
    DiscSummary m_discSummary{};
    WaveFormat m_waveFormat{};
};

// A container built from a compilation of the editor.
struct CBuildEditor {
    std::string m_strReserved;
    std::string m_strContainerPath;
    std::string m_strDescription;
    std::string m_strDefaultDrive;
    std::string m_strStartApp;
    std::uint8_t m_nCompression = 0;
    bool m_bCreateFolder = false;
    bool m_bCopyData = false;
    bool m_bCopyAudio = false;
    bool m_bAnalog = true;
    bool m_bCacheAudio = false;
    bool m_bAllCached = false;
    std::uint16_t m_nDiscType = 0;
    std::uint16_t m_nHotkeyKey = 0;
    std::uint16_t m_nHotkeyMods = 0;
    std::int32_t m_nTotalSectors = 0;
    std::int32_t m_nDataSectors = 0;
    std::int32_t m_nDataTracks = 0;
    std::int32_t m_nAudioSectors = 0;
    std::int32_t m_nAudioTracks = 0;
    std::int32_t m_nReserved = 0;
    std::int32_t m_nPlayFadePos = kFadeUnset;
    std::int32_t m_nWaveFadePos = kFadeUnset;
    std::int32_t m_nAudioFadePos = kFadeUnset;
    WaveFormat m_waveFormat{};
    TrackTable m_trackTable{};
    DiscSummary m_discSummary{};
    std::vector<CBuildPreCache> m_preCacheList;
    std::int32_t m_nTreeOffset = 0;
    // The compilation tree's stored bytes (from m_nTreeOffset to the end).
    std::vector<std::uint8_t> m_tree;
};

// Sets the data and audio counts from the track table and the selection,
// and the data sector size from the disc type.
void recount(CBuildInfo& job);

}  // namespace qpx::writer
