/*
 * Reads a disc's tracks for a build. Data tracks are read in 16-sector blocks through read_run and
 * appended to one shared StagingFile; StagedTrack later reads them back by offset for the
 * container writer. Audio tracks go into a wave file whose header is rewritten once the length is
 * known. read_run first asks for a whole block and, only when that fails, reads each sector
 * through read_one with retries. A NotReady or MediumChanged status throws SourceVanished, and the
 * cancel flag checked before each block throws BuildCancelled.
 */
#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes/byte_order.h"

namespace qpx::writer {
namespace {

using cdrom::ReadStatus;
using cdrom::SectorForm;

// Sectors per disc read, per staging append and per wave write.
constexpr std::uint32_t kBlockSectors = 16;
// A track starting at sector 0 is read from here on.
constexpr std::uint32_t kFirstDataSector = 16;
// Wave data is padded with silence up to a multiple of this many bytes.
constexpr std::uint32_t kWaveAlignment = 32768;

// These statuses mean the disc itself is gone; retrying or zero-filling would join two discs, so
// callers throw instead.
bool disc_gone(ReadStatus s) { return s == ReadStatus::NotReady || s == ReadStatus::MediumChanged; }

void check_cancel(const std::atomic<bool>& cancel) {
    if (cancel.load()) throw BuildCancelled();
}

[[noreturn]] void vanished(cdrom::DiscSource& disc, std::uint32_t sector, ReadStatus s) {
    throw SourceVanished("the disc in " + disc.name() + " went away at sector " + std::to_string(sector) + " (" +
                         cdrom::to_string(s) + ")");
}

// One sector, tried up to `tries` times; a disc that has gone throws.
bool read_one(CaptureContext& ctx, std::uint32_t sector, SectorForm form, std::span<std::uint8_t> out) {
    // std::max makes a tries_per_sector of zero or less still try once.
    for (int attempt = 0; attempt < std::max(ctx.tries_per_sector, 1); ++attempt) {
        const ReadStatus s = ctx.disc.read(sector, 1, form, out);
        if (s == ReadStatus::Ok) return true;
        if (disc_gone(s)) vanished(ctx.disc, sector, s);
        // Past the disc's end no retry can succeed, so the remaining tries are skipped.
        if (s == ReadStatus::OutOfRange) return false;
    }
    return false;
}

// Reads up to `count` sectors into `out`; returns how many were read
// before the first one that could not be (every sector with `correcting`,
// unreadable ones then zero and noted in `defects`).
std::uint32_t read_run(CaptureContext& ctx, std::uint32_t first, std::uint32_t count, SectorForm form,
                       bool correcting, std::span<std::uint8_t> out, std::vector<std::uint32_t>* defects) {
    const std::size_t b = cdrom::sector_size(form);
    // After a failed block read, the buffer's content is not relied on: each sector is read again
    // below. Example: a block of 16 whose sector 5 stays unreadable returns 5 without correcting.
    const ReadStatus s = ctx.disc.read(first, count, form, out.first(std::size_t{count} * b));
    if (s == ReadStatus::Ok) return count;
    if (disc_gone(s)) vanished(ctx.disc, first, s);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto sector = out.subspan(std::size_t{i} * b, b);
        if (read_one(ctx, first + i, form, sector)) continue;
        // The count returned tells the caller where the readable run stops.
        if (!correcting) return i;
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        if (defects) defects->push_back(first + i);
    }
    return count;
}

// write may take fewer bytes than asked, so it loops; EINTR retries, and a write of zero bytes is
// reported as ENOSPC.
void write_full(int fd, std::span<const std::uint8_t> bytes, const std::string& what) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write " + what + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

StagingFile::StagingFile(const std::filesystem::path& folder) {
    // O_TMPFILE makes a file with no name, which disappears when the descriptor is closed.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // File systems without unnamed files: a named one, removed at once.
        std::string name = (folder / ".qpxwrite-staging-XXXXXX").string();
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        // Unlinking at once leaves no name behind; the open descriptor keeps the file alive.
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) throw std::runtime_error("cannot make a work file in " + folder.string() + ": " + std::strerror(errno));
}

StagingFile::~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
}

void StagingFile::append(std::span<const std::uint8_t> bytes) {
    write_full(fd_, bytes, "the work file");
    size_ += bytes.size();
}

DataTrackRead read_data_track(CaptureContext& ctx, StagingFile& staging, std::uint32_t start, std::uint32_t end,
                              SectorForm form, CopyMethod method) {
    DataTrackRead track;
    track.start = start;
    // Example: start 0 gives first_read 16; with end 10 the track's end becomes 16 too, so nothing
    // is read.
    track.first_read = start == 0 ? kFirstDataSector : start;
    track.end = std::max(end, track.first_read);
    track.sector_bytes = cdrom::sector_size(form);
    // Several tracks share the staging file, so each records where its bytes begin.
    track.staged_at = staging.size();
    std::vector<std::uint8_t> block(std::size_t{kBlockSectors} * track.sector_bytes);
    const bool correcting = method == CopyMethod::correcting;
    // Sectors 0 to 15 of a track at 0 are never stored; they count as done.
    ctx.counters.data_sectors_read += track.first_read - start;
    ctx.counters.data_sectors_stored += track.first_read - start;
    for (std::uint32_t at = track.first_read; at < track.end;) {
        check_cancel(ctx.cancel);
        const std::uint32_t n = std::min(kBlockSectors, track.end - at);
        const std::uint32_t got = read_run(ctx, at, n, form, correcting, block, &track.defects);
        staging.append(std::span(block).first(std::size_t{got} * track.sector_bytes));
        ctx.counters.data_sectors_read += got;
        at += got;
        if (got < n) {
            // Shrinking end makes sector_count cover only the sectors actually staged.
            track.end = at;  // a short read ends the track
            break;
        }
    }
    return track;
}

void StagedTrack::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    check_cancel(cancel_);
    const std::size_t b = track_.sector_bytes;
    const std::uint32_t disc_sector = track_.start + first;
    // `first` is relative to the track start. Example: start 0, first_read 16, 2048-byte sectors,
    // staged_at 0; read(20, 4096 bytes) gives disc sector 20 and offset (20-16)*2048 = 8192, two
    // sectors.
    if (out.size() % b != 0 || disc_sector < track_.first_read || first + out.size() / b > sector_count())
        throw std::out_of_range("sector " + std::to_string(disc_sector) + " is not in the staged track");
    const std::uint64_t offset = track_.staged_at + std::uint64_t{disc_sector - track_.first_read} * b;
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes an explicit offset and leaves the file position that append's writes use
        // unchanged.
        const ssize_t n = ::pread(staging_.fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot read back the work file");
        done += static_cast<std::size_t>(n);
    }
    counters_.data_sectors_stored += static_cast<std::int64_t>(out.size() / b);
}

// Values for 44.1 kHz 16-bit stereo: 176400 bytes per second is 44100*2*2, block align 4; the RIFF
// size is 36 plus the data.
std::vector<std::uint8_t> cd_wave_header(std::uint32_t data_bytes) {
    std::vector<std::uint8_t> h(44, 0);
    std::memcpy(&h[0], "RIFF", 4);
    bytes::store_le32(h, 4, 36 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    bytes::store_le32(h, 16, 16);
    bytes::store_le16(h, 20, 1);       // PCM
    bytes::store_le16(h, 22, 2);       // stereo
    bytes::store_le32(h, 24, 44100);
    bytes::store_le32(h, 28, 176400);
    bytes::store_le16(h, 32, 4);
    bytes::store_le16(h, 34, 16);
    std::memcpy(&h[36], "data", 4);
    bytes::store_le32(h, 40, data_bytes);
    return h;
}

bool read_audio_track(CaptureContext& ctx, std::uint32_t start, std::uint32_t end, const std::filesystem::path& wave) {
    std::vector<std::uint8_t> block(std::size_t{kBlockSectors} * cdrom::kRawSectorSize);
    check_cancel(ctx.cancel);
    // The first sector is read before the file is created, so an unreadable start leaves no file.
    if (end <= start || !read_one(ctx, start, SectorForm::Audio, std::span(block).first(cdrom::kRawSectorSize)))
        return false;
    const int fd = ::open(wave.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + wave.string() + ": " + std::strerror(errno));
    try {
        // Zero lengths stand until the data size is known; the header is rewritten at offset 0
        // below.
        write_full(fd, cd_wave_header(0), wave.string());  // lengths follow once the track is read
        std::uint64_t data = 0;
        for (std::uint32_t at = start; at < end;) {
            check_cancel(ctx.cancel);
            const std::uint32_t n = std::min(kBlockSectors, end - at);
            const std::uint32_t got = read_run(ctx, at, n, SectorForm::Audio, false, block, nullptr);
            write_full(fd, std::span(block).first(std::size_t{got} * cdrom::kRawSectorSize), wave.string());
            data += std::uint64_t{got} * cdrom::kRawSectorSize;
            ctx.counters.audio_sectors_read += got;
            at += got;
            if (got < n) break;
        }
        // Example: 10 sectors are 23520 bytes, padded to 32768 with 9248 bytes of silence.
        const std::uint64_t padded = (data + kWaveAlignment - 1) / kWaveAlignment * kWaveAlignment;
        std::vector<std::uint8_t> silence(padded - data, 0);
        write_full(fd, silence, wave.string());
        const auto header = cd_wave_header(static_cast<std::uint32_t>(padded));
        // fsync before success so write-back errors surface here rather than after the file is
        // handed on.
        if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) || ::fsync(fd) != 0)
            throw std::runtime_error("cannot write " + wave.string() + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(wave.c_str());
        // On any failure, cancellation included, the partial wave file is removed before the
        // exception goes on.
        throw;
    }
    // close can report a delayed write failure, so the file is removed then too.
    if (::close(fd) != 0) {
        ::unlink(wave.c_str());
        throw std::runtime_error("cannot write " + wave.string() + ": " + std::strerror(errno));
    }
    return true;
}

}  // namespace qpx::writer
