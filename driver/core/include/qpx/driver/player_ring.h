// Writing command records into the player ring (layout: wire/player_ring.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qpx/driver/services.h"
#include "wire/player_ring.h"

namespace qpx::driver::player_ring {

// Fills the ring with 0xFE, writes the signature and returns the first
// write offset (16).
std::size_t initialise(std::span<std::uint8_t> ring);

// Writes `command` into the slot at `write_offset` and moves the offset to
// the next slot. False (nothing written) when the ring is not 16,384 bytes,
// the offset is not a slot, or a play path does not fit its field with the
// NUL: a path is never cut.
bool write_record(std::span<std::uint8_t> ring, std::size_t& write_offset, const PlayerCommand& command);

// A PlayerChannel over a ring that this object alone writes.
class RingWriter final : public PlayerChannel {
public:
    explicit RingWriter(std::span<std::uint8_t> ring) : ring_(ring), write_offset_(initialise(ring)) {}
    void send(const PlayerCommand& command) override { write_record(ring_, write_offset_, command); }
    std::size_t write_offset() const { return write_offset_; }

private:
    std::span<std::uint8_t> ring_;
    std::size_t write_offset_;
};

}  // namespace qpx::driver::player_ring
