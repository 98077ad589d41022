// READ SUB-CHANNEL: whatever format is asked, the current-position block of
// 16 bytes in MSF form, from the play state the player reports.
#include <array>

#include "bytes/byte_order.h"
#include "commands/commands.h"
#include "medium/msf.h"
#include "commands/sense.h"
#include "medium/toc_builder.h"

namespace qpx::driver {
namespace {

// Four-byte header plus twelve bytes of current-position data.
constexpr std::size_t kBlockLength = 16;

// Minute, second and frame in three bytes; the minute is cut to one byte.
void put_msf(std::array<std::uint8_t, kBlockLength>& b, std::size_t at, const Msf& m) {
    b[at] = static_cast<std::uint8_t>(m.minute);
    b[at + 1] = m.second;
    b[at + 2] = m.frame;
}

}  // namespace

SrbStatus read_subchannel(const AdapterState& adapter, const Unit& unit, ScsiRequest& request) {
    const PlayState& play = adapter.play;
    std::uint8_t control = 0;
    std::uint64_t track_start = 0;  // frames from the disc's start
    // With no current track (0) or one beyond the header's list, control and track start stay 0.
    if (const auto medium = unit.medium(); medium && play.current_track >= 1) {
        const auto& entries = medium->header().tracks;
        if (play.current_track <= entries.size()) {
            const auto& entry = entries[play.current_track - 1u];
            control = entry.control;
            track_start = static_cast<std::uint64_t>(frames_of(unpack_msf(entry.address)));
        }
    }

    std::array<std::uint8_t, kBlockLength> answer{};
    // The audio status of the unit, as the player's reports and play commands have set it.
    answer[1] = unit.audio_status();
    answer[3] = kBlockLength - 4;
    // Echoes the requested format byte, whatever it is.
    answer[4] = request.cdb[3];
    answer[5] = swap_nibbles(control);
    answer[6] = play.current_track;
    answer[7] = 1;  // index
    // Absolute address is track start plus frames played; relative is frames played alone, e.g.
    // start 1,000 frames and 150 played give 1,150 and 150.
    put_msf(answer, 9, msf_of_frames(track_start + play.played_frames));
    put_msf(answer, 13, msf_of_frames(play.played_frames));
    // Cut to the allocation length in bytes 7 and 8.
    return answer_data(request, answer.data(), answer.size(), bytes::load_be16(request.cdb, 7));
}

}  // namespace qpx::driver
