/*
 * Writes player commands into a byte ring of fixed size. initialise fills the ring, writes the
 * signature and returns the first slot's offset. write_record fills one slot and advances the
 * writer's offset.
 */
#include "qpx/driver/player_ring.h"

#include <algorithm>

#include "bytes/byte_order.h"

namespace qpx::driver::player_ring {
using namespace wire::player_ring;

std::size_t initialise(std::span<std::uint8_t> ring) {
    std::fill(ring.begin(), ring.end(), kFill);
    std::copy(kSignature.begin(), kSignature.end(), ring.begin());
    std::atomic_thread_fence(std::memory_order_release);
    return kFirstSlot;
}

bool write_record(std::span<std::uint8_t> ring, std::size_t& write_offset, const PlayerCommand& command) {
    // On rejection write_offset is left unchanged.
    if (ring.size() != kSize || !is_slot(write_offset)) return false;
    const bool play = command.code == PlayerCommandCode::play;
    // Rejects a path that would fill the field, keeping room for a terminating zero.
    if (play && command.wave_path.size() >= kPathFieldSize) return false;

    const std::size_t slot = write_offset;
    write_offset = next_slot(slot);
    // The next slot's command word is emptied before this slot is filled, so a reader stops there.
    store_command_word(ring, write_offset + kCommandField, kEmptyWord);

    const auto record = ring.subspan(slot, kSlotSize);
    bytes::store_le32(record, kUnitField, command.unit);
    if (play) {
        const auto path = record.subspan(kPathField, kPathFieldSize);
        std::fill(path.begin(), path.end(), 0);
        std::copy(command.wave_path.begin(), command.wave_path.end(), path.begin());
    }
    bytes::store_le32(record, kFrameOffsetField, play ? command.frame_offset : 0);
    // The code is stored last, so it only appears in the slot once the unit, path and offset are
    // written.
    store_command_word(ring, slot + kCommandField, static_cast<std::uint32_t>(command.code));
    return true;
}

}  // namespace qpx::driver::player_ring
