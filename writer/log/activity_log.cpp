/*
 * Builds the plain-text summary of one build for the activity log and appends it to the log file.
 * format_summary assembles CRLF-ended lines from string-table texts, filling in the date, duration
 * and container path, and for wizard jobs the source, disc format, data and audio details through
 * the helper formatters. append_to_log then adds the finished text to the end of the file that
 * activity_log_path names in the machine's data folder.
 */
#include "log/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>

#include "machine/machine_root.h"

namespace qpx::writer {
namespace {

// These are the identifiers of texts in the string table. The disc format texts follow kSingleData
// and are indexed by disc type code.
enum Text {
    kSummaryOf = 600,
    kEditorLine = 601,
    kDuration = 602,
    kContainerFile = 603,
    kSourceCd = 604,
    kCdFormat = 605,
    kDataTracks = 606,
    kCopyMethod = 607,
    kCompression = 608,
    kAudioTracks = 609,
    kAudioFormat = 610,
    kCancelled = 611,
    kFailed = 612,
    kCreated = 613,
    kSingleData = 620,
    kUnknownFormat = 629,
    kMethodNormal = 630,
    kMethodKorrektur1 = 631,
    kMethodKorrektur2 = 632,
    kCompressionNone = 633,
    kCompressionMaximal = 634,
    kStereo = 635,
    kMono = 636,
    kChannels = 637,
};

// Every log line ends in CR LF, whatever the platform.
constexpr const char* kLineEnd = "\r\n";

// strftime in the user's own locale for dates and times, whatever the
// program's locale is otherwise.
std::string local_time_text(const char* format, std::time_t now) {
    // The current LC_TIME name is copied before the switch, because a later setlocale call may
    // overwrite the string it returned.
    const std::string saved = std::setlocale(LC_TIME, nullptr) ? std::setlocale(LC_TIME, nullptr) : "C";
    std::setlocale(LC_TIME, "");
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[100] = {};
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    std::setlocale(LC_TIME, saved.c_str());
    // strftime returns 0 when the text does not fit in 100 bytes, which gives an empty string.
    return std::string(buffer, n);
}

}  // namespace

std::string disc_format_text(const CBuildInfo& job, const ui::StringTable& texts) {
    switch (job.m_nDiscType) {
        case disc_type::single_data: return texts.text(kSingleData);
        case disc_type::mixed_mode:
        case disc_type::audio:
        case disc_type::multisession:
        case disc_type::cdi:
        case disc_type::cdi_bridge:
        // These codes pick the text at kSingleData plus the code itself.
        case disc_type::cd_extra: return texts.text(kSingleData + job.m_nDiscType);
        case disc_type::korrektur2:
        case disc_type::korrektur1:
            // Korrektur discs are reported as mixed mode only when audio tracks were counted and
            // audio is copied; otherwise they are reported as single data.
            return texts.text(job.m_nAudioTracks != 0 && job.m_bCopyAudio ? kSingleData + disc_type::mixed_mode
                                                                          : kSingleData);
        default: return texts.text(kUnknownFormat);
    }
}

std::string compression_text(std::int32_t code, const ui::StringTable& texts) {
    // Only the low byte counts, so 0x106 reads as maximal. Any other value, zero included, reads
    // as no compression.
    switch (code & 0xFF) {
        case compression::normal: return texts.text(kMethodNormal);
        case compression::maximal: return texts.text(kCompressionMaximal);
        default: return texts.text(kCompressionNone);
    }
}

std::string copy_method_text(std::uint16_t disc_type, const ui::StringTable& texts) {
    if (disc_type == disc_type::korrektur2) return texts.text(kMethodKorrektur2);
    if (disc_type == disc_type::korrektur1) return texts.text(kMethodKorrektur1);
    return texts.text(kMethodNormal);
}

std::string wave_format_text(const WaveFormat& f, const ui::StringTable& texts) {
    char tag[32];
    if (f.format_tag == 1)
        std::snprintf(tag, sizeof tag, "PCM");
    else
        std::snprintf(tag, sizeof tag, "0x%04X", f.format_tag);
    char rate[32];
    // Splits the rate into kilohertz and a three-digit remainder: 44100 gives "44.100 kHz" and
    // 8000 gives "8.000 kHz".
    std::snprintf(rate, sizeof rate, "%u.%03u kHz", f.samples_per_second / 1000, f.samples_per_second % 1000);
    std::string channels = f.channels == 2   ? texts.text(kStereo)
                           : f.channels == 1 ? texts.text(kMono)
                                             : texts.format(kChannels, {std::to_string(f.channels)});
    // A default format reads "PCM, 44.100 kHz, 16 Bit, " followed by the stereo text.
    return std::string(tag) + ", " + rate + ", " + std::to_string(f.bits_per_sample) + " Bit, " + channels;
}

std::string duration_text(long seconds) {
    if (seconds < 0) seconds = 0;
    char buffer[32];
    // 3725 seconds give "01:02:05". Negative values print as zero, and hours beyond 99 simply
    // widen the field.
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
}

std::string format_summary(const CBuildInfo& job, const BuildOutcome& outcome, const ui::StringTable& texts,
                           std::time_t now) {
    std::string out;
    auto line = [&](const std::string& text) { out += text + kLineEnd; };
    line(texts.format(kSummaryOf, {local_time_text("%x", now), local_time_text("%X", now)}));
    if (outcome.editor_job) line(texts.text(kEditorLine));
    line(texts.text(kDuration) + duration_text(outcome.duration_seconds));
    line(texts.format(kContainerFile, {outcome.container_path}));
    if (!outcome.editor_job) {
        line(texts.format(kSourceCd, {job.m_strSourceName}));
        line(texts.format(kCdFormat, {disc_format_text(job, texts)}));
        if (job.m_bCopyData) {
            line(texts.format(kDataTracks, {std::to_string(job.m_nDataTracks)}));
            line(texts.format(kCopyMethod, {copy_method_text(job.m_nDiscType, texts)}));
            line(texts.format(kCompression, {compression_text(job.m_nCompression, texts)}));
        }
        if (job.m_bCopyAudio) {
            line(texts.format(kAudioTracks, {std::to_string(job.m_nAudioTracks)}));
            line(texts.format(kAudioFormat, {wave_format_text(job.m_waveFormat, texts)}));
        }
    }
    // Cancellation takes precedence over failure when both are set.
    line(texts.text(outcome.cancelled ? kCancelled : outcome.failed ? kFailed : kCreated));
    // A blank line closes each summary and separates it from the next one appended.
    out += kLineEnd;
    return out;
}

void append_to_log(const std::filesystem::path& log_file, const std::string& summary) {
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A log that cannot be opened is skipped without an error. A missing file is created with mode
    // 0644 less the umask.
    if (fd < 0) return;
    // O_APPEND puts every piece at the end, behind any earlier summary.
    std::size_t done = 0;
    while (done < summary.size()) {
        const ssize_t n = ::write(fd, summary.data() + done, summary.size() - done);
        // Interrupted writes are retried. Any other error, or a write of zero bytes, stops the
        // loop and leaves the summary partly written.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::filesystem::path activity_log_path() { return machine::data_dir() / "Quoplex.log"; }

}  // namespace qpx::writer
