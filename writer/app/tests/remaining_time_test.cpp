/*
 * Checks the remaining-time texts and estimates against fixed figures. The wording expectations
 * show results rounded up (125 s gives 3 minutes, 45 s gives 50 seconds) and zero shown as dashes.
 * The estimate cases cover the data phase, a 1 % floor on progress, and the audio phase, which
 * records a measured rate.
 */
#include "remaining_time.h"

#include <gtest/gtest.h>

extern const char qpxwrite_strings[];

namespace qpx::writer {
namespace {

TEST(RemainingTime, WordingInBothLanguages) {
    const ui::StringTable de(qpxwrite_strings, ui::Language::German);
    const ui::StringTable en(qpxwrite_strings, ui::Language::English);
    // Each row holds seconds, the German text and the English text; 3725 s is 1 hour 2 minutes 5
    // seconds, expected as 1 hour 3 minutes and without a closing period.
    const std::tuple<std::int64_t, const char*, const char*> cases[] = {
        {125, "3 Minuten.", "3 minutes."},
        {45, "50 Sekunden.", "50 seconds."},
        {3725, "1 Stunden 3 Minuten", "1 hours 3 minutes"},
        {60, "2 Minuten.", "2 minutes."},
        {0, "--------", "--------"},
    };
    for (auto [seconds, german, english] : cases) {
        EXPECT_EQ(remaining_time_text(seconds, de), german) << seconds;
        EXPECT_EQ(remaining_time_text(seconds, en), english) << seconds;
    }
}

TEST(RemainingTime, EstimateOfDataAndAudioPhases) {
    ProgressFigures data;
    data.elapsed_seconds = 30;
    data.data_sectors = 1000;
    data.data_sectors_done = 250;  // 25 % in 30 s: 90 s to go, plus 750 audio sectors at 75 a second
    data.audio_sectors = 750;
    EXPECT_EQ(remaining_seconds(data), 100);
    data.data_sectors_done = 0;  // at least 1 %
    // With nothing done, progress counts as 1 %: 30 s × 100 gives 3000 s in total, 99 % of which
    // is still to go, plus the 10 s of audio.
    EXPECT_EQ(remaining_seconds(data), 10 + 30 * 100 * 99 / 100);

    ProgressFigures audio;
    audio.audio_phase = true;
    audio.phase_elapsed_seconds = 10;
    audio.audio_sectors = 7500;
    audio.audio_sectors_done = 1540;  // 1500 counted: 150 sectors a second
    // 6000 sectors are left at 150 a second, which gives 40 s, and the rate is kept in audio_rate.
    EXPECT_EQ(remaining_seconds(audio), (7500 - 1500) / 150);
    EXPECT_EQ(audio.audio_rate, 150);
    audio.audio_sectors_done = 0;  // no rate yet: 75 a second
    // At the default 75 sectors a second, all 7500 sectors take 100 s.
    EXPECT_EQ(remaining_seconds(audio), 100);
}

}  // namespace
}  // namespace qpx::writer
