// The system's autoplay switches for data and audio CDs, as the settings
// page "System" shows them.
#pragma once

namespace qpx::manager {

struct Autoplay {
    bool data_cds = true;
    bool audio_cds = false;
    bool operator==(const Autoplay&) const = default;
};

Autoplay load_autoplay();
// Writes only the switches that differ from `before`; true when any was written.
bool save_autoplay(const Autoplay& before, const Autoplay& after);

}  // namespace qpx::manager
