// Reading a disc's tracks for a build. Data tracks are read into a staging
// file (unnamed, in the container's folder, gone with the process) so the
// container is laid out only once their real ends and defects are known;
// audio tracks become wave files under temporary names beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "discs/disc_source.h"
#include "qpx/container_writer/sector_source.h"

namespace qpx::writer {

// The build was cancelled; unwinds whatever was being read or written.
class BuildCancelled : public std::runtime_error {
public:
    BuildCancelled() : std::runtime_error("cancelled") {}
};

// The disc went away (taken out, changed, its file removed) during the copy.
class SourceVanished : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shared with the progress display; read without locks.
struct CaptureCounters {
    std::atomic<std::int64_t> data_sectors_read{0};
    std::atomic<std::int64_t> data_sectors_stored{0};
    std::atomic<std::int64_t> audio_sectors_read{0};
    std::atomic<int> tracks_started{0};
    std::atomic<int> data_tracks_started{0};
    std::atomic<int> audio_tracks_started{0};
    std::atomic<bool> audio_phase{false};
};

class StagingFile {
public:
    explicit StagingFile(const std::filesystem::path& folder);
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    void append(std::span<const std::uint8_t> bytes);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

enum class CopyMethod { normal, correcting };

struct DataTrackRead {
    std::uint32_t start = 0;         // the track's first sector on the disc
    std::uint32_t first_read = 0;    // 16 for a track at 0
    std::uint32_t end = 0;           // behind the last sector read (the track's real end)
    std::size_t sector_bytes = 0;
    std::uint64_t staged_at = 0;     // where sector first_read lies in the staging file
    std::vector<std::uint32_t> defects;  // unreadable sectors (correcting methods)
};

struct CaptureContext {
    cdrom::DiscSource& disc;
    const std::atomic<bool>& cancel;
    CaptureCounters& counters;
    int tries_per_sector = 3;
};

// Reads sectors [start or 16, end) in `form`. The normal method ends the
// track at the first sector that cannot be read; the correcting methods
// store such a sector as zeros and note it as a defect. Throws
// SourceVanished, BuildCancelled, or std::runtime_error on write errors.
DataTrackRead read_data_track(CaptureContext& ctx, StagingFile& staging, std::uint32_t start, std::uint32_t end,
                              cdrom::SectorForm form, CopyMethod method);

// The sectors of a read data track as the container writer takes them:
// disc sector s is source sector s - start (sectors below first_read are
// never asked for). Reads check the cancel flag.
class StagedTrack final : public container_writer::SectorSource {
public:
    StagedTrack(const StagingFile& staging, const DataTrackRead& track, const std::atomic<bool>& cancel,
                CaptureCounters& counters)
        : staging_(staging), track_(track), cancel_(cancel), counters_(counters) {}
    std::size_t sector_bytes() const override { return track_.sector_bytes; }
    std::uint32_t sector_count() const override { return track_.end - track_.start; }
    void read(std::uint32_t first, std::span<std::uint8_t> out) const override;

private:
    const StagingFile& staging_;
    const DataTrackRead& track_;
    const std::atomic<bool>& cancel_;
    CaptureCounters& counters_;
};

// Reads audio sectors [start, end) into a CD-quality wave file at `wave`
// (created; the data padded with silence to a multiple of 32,768 bytes). An
// unreadable sector ends the track there. False when the first sector
// cannot be read (no file is made).
bool read_audio_track(CaptureContext& ctx, std::uint32_t start, std::uint32_t end, const std::filesystem::path& wave);

// The 44-byte RIFF header of CD-quality PCM with `data_bytes` of samples.
std::vector<std::uint8_t> cd_wave_header(std::uint32_t data_bytes);

}  // namespace qpx::writer
