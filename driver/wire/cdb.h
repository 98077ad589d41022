// Command blocks as the clients of a drive send them. Every field is
// big-endian; bytes not named stay zero.
#pragma once

#include <array>
#include <cstdint>

#include "bytes/byte_order.h"
#include "wire/opcodes.h"

namespace qpx::wire::cdb {

// READ CD byte 9: sync, all header codes, user data and EDC/ECC, i.e. the
// whole 2352-byte sector (an audio sector as it is).
inline constexpr std::uint8_t kReadCdWholeSector = 0xF8;
// READ CD byte 9: the user data alone.
inline constexpr std::uint8_t kReadCdUserData = 0x10;
// READ CD byte 1, expected sector type: any.
inline constexpr std::uint8_t kAnySectorType = 0x00;

inline std::array<std::uint8_t, 6> test_unit_ready() { return {op::test_unit_ready, 0, 0, 0, 0, 0}; }

inline std::array<std::uint8_t, 6> request_sense(std::uint8_t allocation) {
    return {op::request_sense, 0, 0, 0, allocation, 0};
}

inline std::array<std::uint8_t, 6> inquiry(std::uint16_t allocation) {
    std::array<std::uint8_t, 6> c{op::inquiry};
    bytes::store_be16(c, 3, allocation);
    return c;
}

inline std::array<std::uint8_t, 10> read_capacity() { return {op::read_capacity}; }

inline std::array<std::uint8_t, 10> read10(std::uint32_t lba, std::uint16_t blocks) {
    std::array<std::uint8_t, 10> c{op::read10};
    bytes::store_be32(c, 2, lba);
    bytes::store_be16(c, 7, blocks);
    return c;
}

inline std::array<std::uint8_t, 12> read12(std::uint32_t lba, std::uint32_t blocks) {
    std::array<std::uint8_t, 12> c{op::read12};
    bytes::store_be32(c, 2, lba);
    bytes::store_be32(c, 6, blocks);
    return c;
}

// READ CD of `blocks` sectors from `lba` (at most 2^24 - 1 sectors).
inline std::array<std::uint8_t, 12> read_cd(std::uint32_t lba, std::uint32_t blocks,
                                            std::uint8_t fields = kReadCdWholeSector,
                                            std::uint8_t expected_type = kAnySectorType) {
    std::array<std::uint8_t, 12> c{op::read_cd};
    c[1] = static_cast<std::uint8_t>(expected_type << 2);
    bytes::store_be32(c, 2, lba);
    bytes::store_be24(c, 6, blocks);
    c[9] = fields;
    return c;
}

// READ TOC: `format` 0 is the table of contents; addresses as LBA unless `msf`.
inline std::array<std::uint8_t, 10> read_toc(std::uint8_t format, std::uint8_t first_track,
                                             std::uint16_t allocation, bool msf = false) {
    std::array<std::uint8_t, 10> c{op::read_toc};
    c[1] = msf ? 0x02 : 0x00;
    c[2] = static_cast<std::uint8_t>(format & 0x0F);
    c[6] = first_track;
    bytes::store_be16(c, 7, allocation);
    return c;
}

// WRITE BUFFER in vendor mode (1) carrying a message of the player.
inline std::array<std::uint8_t, 10> write_buffer_message() { return {op::write_buffer, 0x01}; }

}  // namespace qpx::wire::cdb
