// Reads the command records the port host writes into the player ring
// (layout: wire/player_ring.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/player_ring.h"

namespace qpx::player {

using RecordCommand = wire::player_ring::Command;

struct PlayerRecord {
    std::uint32_t command = 0;  // RecordCommand, or another value the player ignores
    std::uint32_t unit = 0;
    std::string path;           // play only; empty when the field holds no NUL
    std::uint32_t frame_offset = 0;
};

class RingReader {
public:
    // `ring` must be 16,384 bytes that stay mapped while the reader lives.
    explicit RingReader(std::span<std::uint8_t> ring) : ring_(ring) {}

    // Every record written since the last call, oldest first; stops at the
    // first empty slot and after at most one lap of the ring.
    std::vector<PlayerRecord> take_available();
    std::size_t read_offset() const { return read_offset_; }

private:
    std::span<std::uint8_t> ring_;
    std::size_t read_offset_ = wire::player_ring::kFirstSlot;
};

}  // namespace qpx::player
