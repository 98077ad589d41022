/*
 * Turns the slots of the mapped player ring into PlayerRecord values. Each call starts where the
 * previous one stopped and moves the reader's own offset on slot by slot. The path text is taken
 * only from play records.
 */
#include "ring_reader.h"

#include <algorithm>

#include "bytes/byte_order.h"

namespace qpx::player {
namespace {

using namespace wire::player_ring;

std::string path_field(std::span<const std::uint8_t> record) {
    const auto field = record.subspan(kPathField, kPathFieldSize);
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    // A path field with no NUL inside it is given up as empty rather than read past the field.
    if (nul == field.end()) return {};
    return std::string(field.begin(), nul);
}

}  // namespace

std::vector<PlayerRecord> RingReader::take_available() {
    std::vector<PlayerRecord> records;
    // A ring of any other size is not read at all, so no slot offset can run past the span.
    if (ring_.size() != kSize) return records;
    // Capping the count at kSlotCount keeps one call from lapping the ring and reading the same
    // slots twice.
    while (records.size() < kSlotCount) {
        const std::uint32_t command = load_command_word(ring_, read_offset_);
        // A command word above kLastCommand is taken as an empty slot: reading stops, and the
        // offset stays on that slot so the next call looks there first.
        if (command > kLastCommand) break;
        const auto slot = std::span<const std::uint8_t>(ring_).subspan(read_offset_, kSlotSize);
        PlayerRecord r;
        r.command = command;
        r.unit = bytes::load_le32(slot, kUnitField);
        r.frame_offset = bytes::load_le32(slot, kFrameOffsetField);
        if (command == static_cast<std::uint32_t>(RecordCommand::play)) r.path = path_field(slot);
        records.push_back(std::move(r));
        read_offset_ = next_slot(read_offset_);
    }
    return records;
}

}  // namespace qpx::player
