// The writer's estimate of the time a build still needs, and its wording.
#pragma once

#include <cstdint>
#include <string>

#include "messages/string_table.h"

namespace qpx::writer {

struct ProgressFigures {
    bool audio_phase = false;
    bool digital_audio = true;
    std::int64_t elapsed_seconds = 0;        // since the build started
    std::int64_t phase_elapsed_seconds = 0;  // since the audio phase started
    std::int64_t data_sectors_done = 0;
    std::int64_t audio_sectors_done = 0;
    std::int64_t data_sectors = 0;   // to copy
    std::int64_t audio_sectors = 0;  // to copy
    std::int64_t audio_rate = 75;    // audio sectors per second, as last measured
};

// Seconds still needed; 0 or less means nothing is shown. Updates the audio
// rate during the audio phase.
std::int64_t remaining_seconds(ProgressFigures& figures);

// "3 Minuten.", "50 Sekunden.", "1 Stunden 3 Minuten" (or their English
// forms); "--------" for a time that is not positive.
std::string remaining_time_text(std::int64_t seconds, const ui::StringTable& texts);

}  // namespace qpx::writer
