/*
 * Opens a wave file and streams its audio as interleaved 16-bit stereo at the CD rate. open checks
 * the path's last component, reads up to 1 MiB of header for parse_wave_header, then hands the
 * descriptor to libsndfile. SndfileSource reads through libsndfile and widens mono or cuts extra
 * channels in read_stereo. When the rate differs, it pushes those frames through a soxr resampler
 * whose output waits in pending_ until read takes it. The file's frame count, capped for GSM 6.10,
 * bounds every decoder read.
 */
#include "wave_source.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cd_format.h"
#include "files/safe_open.h"

namespace qpx::player {
namespace {

// A "fmt " or "data" chunk header lying beyond the first MiB is not found by the header parser.
constexpr std::size_t kHeadLimit = 1 << 20;
// Frames per libsndfile call, both for reads and for the skip after a failed seek.
constexpr std::size_t kChunkFrames = 4096;
constexpr std::uint16_t kTagGsm610 = 0x31;
constexpr std::uint16_t kGsmBlockBytes = 65;
constexpr std::uint16_t kGsmBlockSamples = 320;

// GSM 6.10 data ends with its last whole block: bytes after it (a partial
// block) are no sound, whatever a decoder would make of them.
sf_count_t playable_frames(const WaveLayout& layout, std::uint64_t file_size, sf_count_t decoder_frames) {
    // Only GSM 6.10 with 65-byte blocks is capped. For example, 1,000 stored bytes hold 15 whole
    // blocks, so at most 4,800 frames play.
    if (layout.format.tag != kTagGsm610 || layout.format.block_align != kGsmBlockBytes) return decoder_frames;
    // The smaller of the stated data size and what the file holds after data_offset; the inner min
    // makes it zero when the offset lies past the end.
    const std::uint64_t stored = std::min(layout.data_size, file_size - std::min(file_size, layout.data_offset));
    return std::min<sf_count_t>(decoder_frames,
                                static_cast<sf_count_t>(stored / kGsmBlockBytes * kGsmBlockSamples));
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

// Owns the libsndfile handle and closes it. frames_ caps the decoder reads and position_ counts
// frames taken from the decoder. exhausted_ marks the end of decoding and flushed_ the end of the
// resampler's output.
class SndfileSource final : public WaveSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info, const WaveFormat& format, sf_count_t frames)
        : file_(file), info_(info), format_(format), frames_(frames) {}

    bool init_resampler(std::string& why) {
        // At 44,100 Hz no resampler is made, and read goes straight to read_stereo.
        if (static_cast<std::uint32_t>(info_.samplerate) == cd_format::kSampleRate) return true;
        // Both sides are interleaved int16, so read_stereo's output feeds soxr directly as
        // kChannels-channel frames.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler_.reset(soxr_create(info_.samplerate, cd_format::kSampleRate, cd_format::kChannels, &error, &io,
                                     &quality, nullptr));
        if (error || !resampler_) {
            why = std::string("cannot convert the sample rate: ") + (error ? error : "unknown error");
            return false;
        }
        return true;
    }

    bool seek_to_frame(std::uint32_t frame) override {
        // Converts CD frames (75 per second) to file frames. Frame 150 in a 22,050 Hz file is 150
        // × 22050 / 75 = 44,100, two seconds in. The product is taken in 64 bits.
        const sf_count_t target =
            static_cast<sf_count_t>(std::uint64_t{frame} * static_cast<std::uint64_t>(info_.samplerate) /
                                    cd_format::kFramesPerSecond);
        // A start at or past the end is accepted but leaves nothing to read.
        if (target >= frames_) {
            exhausted_ = true;
            return true;
        }
        // Drops the resampler's state from before the seek, so samples from the old position are
        // not output after the new one.
        if (resampler_) soxr_clear(resampler_.get());
        // sf_seek returns the new position on success; any other value falls through to decoding
        // from the start.
        if (sf_seek(file_.get(), target, SEEK_SET) == target) {
            position_ = target;
            return true;
        }
        // Some codecs (GSM 6.10) cannot seek: decode from the start and drop
        // what comes before the target.
        if (sf_seek(file_.get(), 0, SEEK_SET) != 0 && read_any_) return false;
        return skip_frames(target);
    }

    std::size_t read(std::span<std::int16_t> out) override {
        // Whole stereo frames only: an odd trailing sample in `out` is left untouched.
        const std::size_t wanted = out.size() / cd_format::kChannels;
        std::size_t done = 0;
        while (done < wanted) {
            // Each pass fills the part of `out` after the frames already done, two samples per
            // frame. A pass that gives nothing ends the loop.
            const std::size_t got = resampler_ ? read_resampled(out.subspan(done * 2, (wanted - done) * 2))
                                               : read_stereo(out.subspan(done * 2, (wanted - done) * 2));
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    const WaveFormat& format() const override { return format_; }

private:
    bool skip_frames(sf_count_t count) {
        // Room for kChunkFrames frames at the file's own channel count.
        std::vector<short> scratch(kChunkFrames * static_cast<std::size_t>(info_.channels));
        while (count > 0) {
            const sf_count_t n = sf_readf_short(file_.get(), scratch.data(),
                                                std::min<sf_count_t>(count, static_cast<sf_count_t>(kChunkFrames)));
            // Running out of data while skipping marks the source exhausted, but the seek still
            // succeeds.
            if (n <= 0) {
                exhausted_ = true;
                return true;
            }
            count -= n;
            position_ += n;
        }
        return true;
    }

    // Up to out.size() / 2 frames at the file's own rate, as stereo.
    std::size_t read_stereo(std::span<std::int16_t> out) {
        if (exhausted_) return 0;
        read_any_ = true;
        const std::size_t channels = static_cast<std::size_t>(info_.channels);
        // The read is capped at the room in `out`, at one chunk and at the frames left before
        // frames_, so bytes past the GSM cap are never decoded into sound.
        const std::size_t frames = static_cast<std::size_t>(
            std::min<sf_count_t>(static_cast<sf_count_t>(std::min(out.size() / 2, kChunkFrames)), frames_ - position_));
        if (frames == 0) {
            exhausted_ = true;
            return 0;
        }
        // Stereo files decode straight into `out`; other channel counts go through raw_.
        if (channels == 2) {
            const sf_count_t got = sf_readf_short(file_.get(), out.data(), static_cast<sf_count_t>(frames));
            if (got <= 0) exhausted_ = true;
            if (got <= 0) return 0;
            position_ += got;
            return static_cast<std::size_t>(got);
        }
        raw_.resize(frames * channels);
        const sf_count_t got = sf_readf_short(file_.get(), raw_.data(), static_cast<sf_count_t>(frames));
        if (got <= 0) {
            exhausted_ = true;
            return 0;
        }
        position_ += got;
        // Mono is copied to both sides; with more channels only the first two are kept.
        for (sf_count_t i = 0; i < got; ++i) {
            const std::int16_t* frame = raw_.data() + static_cast<std::size_t>(i) * channels;
            out[2 * i] = frame[0];
            out[2 * i + 1] = channels == 1 ? frame[0] : frame[1];
        }
        return static_cast<std::size_t>(got);
    }

    std::size_t read_resampled(std::span<std::int16_t> out) {
        const std::size_t wanted = out.size() / 2;
        while (true) {
            // Output left over from the last conversion is handed out first, as much as fits.
            if (pending_used_ < pending_.size() / 2) {
                const std::size_t n = std::min(wanted, pending_.size() / 2 - pending_used_);
                std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_used_ * 2), n * 2, out.begin());
                pending_used_ += n;
                return n;
            }
            if (flushed_) return 0;
            stereo_.resize(kChunkFrames * 2);
            const std::size_t in = read_stereo(stereo_);
            // Room for the converted chunk plus 64 frames of slack. For example, 4,096 input
            // frames at 22,050 Hz give 4096 × 44100 / 22050 + 64 = 8,256 frames.
            pending_.resize((in * cd_format::kSampleRate / static_cast<std::size_t>(info_.samplerate) + 64) * 2);
            std::size_t produced = 0;
            soxr_error_t error = nullptr;
            if (in > 0) {
                error = soxr_process(resampler_.get(), stereo_.data(), in, nullptr, pending_.data(),
                                     pending_.size() / 2, &produced);
            } else {
                // The source is exhausted: take what the resampler still holds.
                error = soxr_process(resampler_.get(), nullptr, 0, nullptr, pending_.data(), pending_.size() / 2,
                                     &produced);
                // Only an empty flush ends the stream; a flush that produced frames is repeated on
                // a later pass until it gives nothing.
                if (produced == 0) flushed_ = true;
            }
            // An error ends the output for good and drops whatever this pass produced.
            if (error) {
                flushed_ = true;
                produced = 0;
            }
            // pending_ is cut to the frames actually made. The loop then hands them out, or reads
            // another chunk when none were made.
            pending_.resize(produced * 2);
            pending_used_ = 0;
        }
    }

    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    SF_INFO info_;
    WaveFormat format_;
    const sf_count_t frames_;  // frames of sound in the file
    // Frames taken from the decoder, counted against frames_ in read_stereo.
    sf_count_t position_ = 0;
    std::unique_ptr<soxr, SoxrDeleter> resampler_;
    // Buffers reused across reads: raw_ for non-stereo decoding, stereo_ as the resampler's input,
    // and pending_ as its output, of which pending_used_ frames are already handed out.
    std::vector<std::int16_t> raw_;
    std::vector<std::int16_t> stereo_;
    std::vector<std::int16_t> pending_;
    std::size_t pending_used_ = 0;
    bool exhausted_ = false;
    bool flushed_ = false;
    // Set by the first read_stereo call; seek_to_frame checks it when a rewind fails.
    bool read_any_ = false;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<WaveSource> WaveSource::open(const std::string& path, std::string& why, bool* undecodable) {
    if (path.empty()) {
        why = "no wave file named";
        return nullptr;
    }
    // The drive names a file beside its container: it is opened by name in
    // that folder, so a symbolic link in its place (which could lead out of
    // the folder) is refused, and so is a FIFO or device, without waiting.
    const std::size_t slash = path.rfind('/');
    // The folder keeps its trailing slash; a path with no slash is opened by name with an empty
    // folder.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::error_code opened;
    const int fd = files::open_regular_file_in(folder, name, opened);
    if (fd < 0) {
        why = "cannot open the wave file: " + opened.message();
        return nullptr;
    }
    struct stat st {};
    // fstat gives the size that bounds the header read and the chunk checks.
    if (::fstat(fd, &st) != 0) {
        why = errno_text("cannot read the wave file");
        ::close(fd);
        return nullptr;
    }

    // One pread of at most kHeadLimit bytes from offset 0; a short read only shortens `head`. For
    // example, a 20-byte file is refused by the header parser.
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kHeadLimit));
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) {
        why = errno_text("cannot read the wave file");
        ::close(fd);
        return nullptr;
    }
    head.resize(static_cast<std::size_t>(got));
    const auto layout = parse_wave_header(head, static_cast<std::uint64_t>(st.st_size), why);
    if (!layout) {
        ::close(fd);
        return nullptr;
    }

    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    // Failing here, after the header was accepted, is what marks the file undecodable.
    if (!file) {
        why = std::string("cannot decode the wave file: ") + sf_strerror(nullptr);
        if (undecodable) *undecodable = true;
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        why = "the wave file names no channels or rate";
        return nullptr;
    }
    // Float sample data read as shorts is scaled to the 16-bit range.
    sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    // libsndfile's own frame count, cut for GSM 6.10 to the whole blocks the file holds.
    const sf_count_t frames = playable_frames(*layout, static_cast<std::uint64_t>(st.st_size), info.frames);
    auto source = std::make_unique<SndfileSource>(file, info, layout->format, frames);
    // On failure, `source` is destroyed on return and closes the libsndfile handle.
    if (!source->init_resampler(why)) {
        if (undecodable) *undecodable = true;
        return nullptr;
    }
    return source;
}

}  // namespace qpx::player
