/*
 * Estimates the seconds a build still needs and words them. In the data phase the time so far is
 * extrapolated by percent done, plus the audio sectors at the last known rate. In the audio phase
 * the rate is measured and the sectors left are divided by it.
 */
#include "remaining_time.h"

#include <algorithm>

namespace qpx::writer {
namespace {
constexpr int kMinutesText = 129;
constexpr int kSecondsText = 130;
constexpr int kHoursText = 163;
}  // namespace

std::int64_t remaining_seconds(ProgressFigures& f) {
    if (!f.audio_phase) {
        const std::int64_t elapsed = std::max<std::int64_t>(f.elapsed_seconds, 1);
        std::int64_t percent = f.data_sectors > 0 ? f.data_sectors_done * 100 / f.data_sectors : 1;
        percent = std::clamp<std::int64_t>(percent, 1, 100);
        const std::int64_t rate = std::max<std::int64_t>(f.audio_rate, 1);
        // E.g. 50 s elapsed at 25% with 7500 audio sectors at 75 per second: 7500/75 +
        // 50*100/25*75/100 = 100 + 150 = 250 s.
        return std::max<std::int64_t>(0, f.audio_sectors / rate + elapsed * 100 / percent * (100 - percent) / 100);
    }
    // For digital audio only whole seconds of 75 sectors count as done.
    const std::int64_t done = f.digital_audio ? f.audio_sectors_done / 75 * 75 : f.audio_sectors_done;
    const std::int64_t phase = std::max<std::int64_t>(f.phase_elapsed_seconds, 1);
    // A rate that rounds down to 0 falls back to 75 sectors per second, which also keeps the
    // division below from dividing by zero.
    f.audio_rate = done / phase > 0 ? done / phase : 75;
    return std::max<std::int64_t>(0, (std::max(f.audio_sectors, done) - done) / f.audio_rate);
}

std::string remaining_time_text(std::int64_t s, const ui::StringTable& texts) {
    if (s <= 0) return "--------";
    if (s >= 3600)
        return texts.format(kHoursText, {std::to_string(s / 3600), std::to_string(s % 3600 / 60 + 1)});
    // Seconds are rounded up to the next ten, even on a multiple: 42 and 40 both give 50.
    if (s < 60) return texts.format(kSecondsText, {std::to_string(s / 10 * 10 + 10)});
    // E.g. 125 s gives 3 minutes.
    return texts.format(kMinutesText, {std::to_string(s / 60 + 1)});
}

}  // namespace qpx::writer
