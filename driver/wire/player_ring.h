// The player ring and the player's messages.
//
// The ring: 16,384 bytes the port host writes and the player maps and polls.
// It starts with the signature "qpxmport" and a NUL, padded with 0xFE to
// offset 16; 113 slots of 144 bytes follow. A record (little-endian): the
// command word at 0 (0 play, 1 stop, 2 pause, 3 resume; above 253 the slot is
// empty), the unit number at 4, the wave path (NUL-terminated, 128 bytes) at
// 8, the frame offset at 136. The writer stores a record's command word last
// with release ordering, after marking the slot that follows it empty; the
// reader loads it with acquire ordering.
//
// The messages go the other way, as the data of a WRITE BUFFER (see
// cdb::write_buffer_message): a position report (60 bytes: message 0x55E1 at
// 8, unit at 48, frames played at 52, 0 when the track has ended) sent to
// controller target 1, and the player's shutdown (48 bytes, message 0x55E2 at
// 8) sent to target 0. Other bytes are zero.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/byte_order.h"

namespace qpx::wire::player_ring {

inline constexpr std::size_t kSize = 16384;
inline constexpr std::size_t kFirstSlot = 16;
inline constexpr std::size_t kSlotSize = 144;
inline constexpr std::size_t kSlotCount = 113;
// A slot offset at or beyond this value starts again at the first slot.
inline constexpr std::size_t kWrapLimit = 16240;
inline constexpr std::uint8_t kFill = 0xFE;
inline constexpr std::uint32_t kEmptyWord = 0xFEFEFEFEu;
// A command word above this value marks an empty slot.
inline constexpr std::uint32_t kLastCommand = 253;
inline constexpr std::string_view kSignature{"qpxmport\0", 9};

enum class Command : std::uint32_t { play = 0, stop = 1, pause = 2, resume = 3 };

// Record fields.
inline constexpr std::size_t kCommandField = 0;
inline constexpr std::size_t kUnitField = 4;
inline constexpr std::size_t kPathField = 8;
inline constexpr std::size_t kPathFieldSize = 128;
inline constexpr std::size_t kFrameOffsetField = 136;

constexpr bool is_slot(std::size_t offset) {
    return offset >= kFirstSlot && offset < kWrapLimit && (offset - kFirstSlot) % kSlotSize == 0;
}

// The offset of the slot after the one at `offset`.
constexpr std::size_t next_slot(std::size_t offset) {
    const std::size_t next = offset + kSlotSize;
    return next >= kWrapLimit ? kFirstSlot : next;
}

inline bool has_signature(std::span<const std::uint8_t> ring) {
    return ring.size() == kSize && std::equal(kSignature.begin(), kSignature.end(), ring.begin());
}

// Command words are 4-byte aligned (slots start at 16 + 144 i in a mapping
// that starts on a page), so each is accessed as one atomic word.
inline std::uint32_t swap_to_little_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

inline void store_command_word(std::span<std::uint8_t> ring, std::size_t at, std::uint32_t value) {
    auto* word = reinterpret_cast<std::uint32_t*>(ring.data() + at);
    std::atomic_ref<std::uint32_t>(*word).store(swap_to_little_endian(value), std::memory_order_release);
}

inline std::uint32_t load_command_word(std::span<std::uint8_t> ring, std::size_t at) {
    auto* word = reinterpret_cast<std::uint32_t*>(ring.data() + at);
    return swap_to_little_endian(std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire));
}

// ---- The player's messages ----

inline constexpr std::uint8_t kReportTarget = 1;
inline constexpr std::uint8_t kShutdownTarget = 0;

namespace message {
inline constexpr std::size_t kKindField = 8;
inline constexpr std::size_t kUnitField = 48;
inline constexpr std::size_t kFramesField = 52;
inline constexpr std::size_t kReportSize = 60;
inline constexpr std::size_t kShutdownSize = 48;
inline constexpr std::uint16_t kPositionReport = 0x55E1;
inline constexpr std::uint16_t kPlayerShutdown = 0x55E2;
}  // namespace message

inline std::vector<std::uint8_t> position_report(std::uint32_t unit, std::uint32_t frames) {
    std::vector<std::uint8_t> m(message::kReportSize, 0);
    bytes::store_le16(m, message::kKindField, message::kPositionReport);
    bytes::store_le32(m, message::kUnitField, unit);
    bytes::store_le32(m, message::kFramesField, frames);
    return m;
}

inline std::vector<std::uint8_t> shutdown() {
    std::vector<std::uint8_t> m(message::kShutdownSize, 0);
    bytes::store_le16(m, message::kKindField, message::kPlayerShutdown);
    return m;
}

struct Message {
    enum class Kind { position_report, shutdown } kind;
    std::uint32_t unit = 0;    // position report: the unit number (low 16 bits)
    std::uint32_t frames = 0;  // position report: frames played, 0 at the track's end
};

// Reads a message; nothing for an unknown kind or one too short for its fields.
inline std::optional<Message> parse_message(std::span<const std::uint8_t> m) {
    if (m.size() < message::kKindField + 2) return std::nullopt;
    switch (bytes::load_le16(m, message::kKindField)) {
        case message::kPositionReport:
            if (m.size() < message::kFramesField + 4) return std::nullopt;
            return Message{Message::Kind::position_report, bytes::load_le32(m, message::kUnitField) & 0xFFFF,
                           bytes::load_le32(m, message::kFramesField)};
        case message::kPlayerShutdown: return Message{Message::Kind::shutdown};
        default: return std::nullopt;
    }
}

}  // namespace qpx::wire::player_ring
