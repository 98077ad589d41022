/*
 * Turns the build status into one progress line and writes it. line() computes sectors done,
 * percent and track counts from the capture counters and the job's totals, then appends the
 * remaining time. update() rewrites the line in place on a terminal; otherwise it writes a new
 * line only when the part before the remaining time changes. audio_rate_ carries the last measured
 * audio rate from one call to the next.
 */
#include "progress_display.h"

#include <chrono>

#include "remaining_time.h"

namespace qpx::writer {
namespace {

enum Text {
    kTrackOf = 640,
    kDataTrackOf = 641,
    kAudioTrackOf = 642,
    kSectors = 643,
    kRemaining = 644,
};

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ProgressDisplay::line(const BuildStatus& s, std::string* key) {
    const CaptureCounters& c = s.counters;
    const bool audio = c.audio_phase;
    // A data sector counts half when read and half when stored, so 100 read and 60 stored give 80
    // done.
    const std::int64_t data_done = (c.data_sectors_read + c.data_sectors_stored) / 2;
    const std::int64_t total = std::int64_t{job_.m_nDataSectors} + job_.m_nAudioSectors;
    const std::int64_t done = std::min(data_done + c.audio_sectors_read, total);
    // E.g. 80 of 400 sectors gives 20%; a job with no sectors shows 0%.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    const int tracks = job_.m_nDataTracks + job_.m_nAudioTracks;

    std::string text = texts_.text(s.status_text);
    // Track counts appear only once a track has started, using the data or audio counter for the
    // current phase.
    if (c.tracks_started > 0) {
        text += " " + (audio ? texts_.format(kAudioTrackOf, {std::to_string(c.audio_tracks_started.load()),
                                                            std::to_string(job_.m_nAudioTracks)})
                             : texts_.format(kDataTrackOf, {std::to_string(c.data_tracks_started.load()),
                                                           std::to_string(job_.m_nDataTracks)}));
        text += " " + texts_.format(kTrackOf, {std::to_string(c.tracks_started.load()), std::to_string(tracks)});
    }
    text += " " + std::to_string(percent) + "% " + texts_.text(kSectors) + " " + std::to_string(done) + "/" +
            std::to_string(total);
    // The key leaves out the remaining time, so a changing estimate alone never prints a new plain
    // line.
    if (key) *key = text;

    if (s.started_at > 0 && !s.finished) {
        ProgressFigures f;
        f.audio_phase = audio;
        f.elapsed_seconds = now_seconds() - s.started_at;
        f.phase_elapsed_seconds = now_seconds() - s.audio_started_at;
        f.data_sectors_done = data_done;
        f.audio_sectors_done = c.audio_sectors_read;
        f.data_sectors = job_.m_nDataSectors;
        f.audio_sectors = job_.m_nAudioSectors;
        f.audio_rate = audio_rate_;
        const std::int64_t left = remaining_seconds(f);
        // The rate measured in the audio phase is kept, so later estimates start from it.
        audio_rate_ = f.audio_rate;
        text += " - " + texts_.text(kRemaining) + ": " + remaining_time_text(left, texts_);
    }
    return text;
}

void ProgressDisplay::update(const BuildStatus& status) {
    std::string key;
    const std::string text = line(status, &key);
    if (in_place_) {
        // "\x1b[K" erases the rest of the line, so a shorter text leaves no remains of the longer
        // one before it.
        std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    } else {
        if (key == last_key_) return;
        std::fprintf(out_, "%s\n", text.c_str());
    }
    last_key_ = key;
    shown_ = true;
    std::fflush(out_);
}

void ProgressDisplay::finish() {
    // Ends the in-place line only when one was written, so no empty line is left.
    if (in_place_ && shown_) std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace qpx::writer
