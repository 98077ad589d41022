/*
 * Reads CD audio sectors from a wave file through libsndfile and returns each sector as
 * little-endian 16-bit samples. open opens the file by name inside its folder and accepts only the
 * CD-audio sample rate and channel count. close resets every field, and open calls it first, so a
 * failed open leaves the reader closed. read_sector remembers the file position so consecutive
 * sectors skip the seek; a failed seek or short read forgets it.
 */
#include "medium/wave_sectors.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "files/safe_open.h"
#include "qpx/container/errors.h"

namespace qpx::driver {
namespace {

using container::Errc;

SNDFILE* handle(void* file) { return static_cast<SNDFILE*>(file); }

// Floating-point samples (full scale -1..1) rounded to 16 bits; libsndfile's
// own conversion to short does not scale them.
sf_count_t read_float_frames(SNDFILE* file, std::span<short> out, sf_count_t frames) {
    std::array<float, kCdDaFramesPerSector * kCdDaChannels> samples{};
    const sf_count_t got = sf_readf_float(file, samples.data(), frames);
    // Negative counts fill nothing; samples scale by 32,768, e.g. 0.5 gives 16,384 and 1.0 clamps
    // to 32,767.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * kCdDaChannels; ++i)
        out[i] = static_cast<short>(std::clamp(std::lrint(samples[i] * 32768.0f), -32768L, 32767L));
    return got;
}

}  // namespace

WaveSectors::~WaveSectors() { close(); }

void WaveSectors::close() {
    if (file_) sf_close(handle(file_));
    file_ = nullptr;
    path_.clear();
    frames_ = 0;
    position_ = -1;
    floating_ = false;
}

std::error_code WaveSectors::open(const WaveLocation& where) {
    close();
    std::error_code opened;
    const int fd = files::open_regular_file_in(where.folder, where.name, opened);
    // A missing file maps to not_found, any other open error to open_failed.
    if (fd < 0) return opened == std::errc::no_such_file_or_directory ? Errc::not_found : Errc::open_failed;
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also when it fails
    if (!file) return Errc::open_failed;
    if (info.samplerate != static_cast<int>(kCdDaRate) || info.channels != kCdDaChannels) {
        sf_close(file);
        return Errc::bad_container;
    }
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    // Float and double data go through the scaling reader; every other subformat is read as short.
    floating_ = subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE;
    file_ = file;
    path_ = where.path();
    frames_ = info.frames;
    position_ = 0;
    return {};
}

std::error_code WaveSectors::read_sector(std::uint32_t index, std::span<std::uint8_t> out) {
    if (!file_) return Errc::not_found;
    if (out.size() != kCdDaFramesPerSector * kCdDaChannels * 2) return Errc::invalid_argument;
    const std::int64_t first = std::int64_t{index} * kCdDaFramesPerSector;
    if (first >= frames_) return Errc::not_found;
    // Sequential reads skip the seek; a position of -1 forces one after a failure.
    if (position_ != first) {
        if (sf_seek(handle(file_), first, SEEK_SET) != first) {
            position_ = -1;
            return Errc::medium_error;
        }
        position_ = first;
    }
    std::array<short, kCdDaFramesPerSector * kCdDaChannels> samples{};
    // The last sector may be partial; its missing samples stay zero from initialisation.
    const std::int64_t wanted = std::min<std::int64_t>(kCdDaFramesPerSector, frames_ - first);
    const sf_count_t got = floating_ ? read_float_frames(handle(file_), samples, wanted)
                                     : sf_readf_short(handle(file_), samples.data(), wanted);
    if (got != wanted) {
        position_ = -1;
        return Errc::medium_error;
    }
    position_ += got;
    // Each sample is stored low byte first, e.g. -2 becomes FE FF.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return {};
}

}  // namespace qpx::driver
