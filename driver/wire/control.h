// The control header of the miniport control requests a port's clients send
// (update drive, hold and release, map the player ring): 28 bytes of
// little-endian fields, the request's data after them.
//
//   0 header length (28)   4 signature (8 bytes)   12 time-out in seconds
//   16 control code        20 return code          24 data length
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/byte_order.h"

namespace qpx::wire::control {

inline constexpr std::size_t kHeaderSize = 28;

namespace code {
inline constexpr std::uint32_t update_drive = 0x1B0506;
inline constexpr std::uint32_t hold_request = 0x1B0507;
inline constexpr std::uint32_t release_held = 0x1B0509;
inline constexpr std::uint32_t map_player_ring = 0x1B050A;
}  // namespace code

// Update drive: bus and target of the drive, then whether its entry names a
// container; the port host reads the first two.
inline constexpr std::size_t kUpdateDataSize = 2;
inline constexpr std::size_t kUpdateDataSent = 4;
// Map player ring: the answer's first four bytes are non-zero when the ring
// came with it.
inline constexpr std::size_t kRingAnswerSize = 4;

inline constexpr std::uint32_t kDefaultTimeoutSeconds = 10000;
inline constexpr std::array<std::uint8_t, 8> kSignature = {'q', 'p', 'x', 'm', 'p', 'o', 'r', 't'};

struct Header {
    std::uint32_t header_length = kHeaderSize;
    std::array<std::uint8_t, 8> signature{};
    std::uint32_t timeout_seconds = kDefaultTimeoutSeconds;
    std::uint32_t code = 0;
    std::uint32_t return_code = 0;
    std::uint32_t data_length = 0;
};

namespace field {
inline constexpr std::size_t header_length = 0;
inline constexpr std::size_t signature = 4;
inline constexpr std::size_t timeout = 12;
inline constexpr std::size_t code = 16;
inline constexpr std::size_t return_code = 20;
inline constexpr std::size_t data_length = 24;
}  // namespace field

// Writes `h` into the first 28 bytes of `out`, which must hold them.
inline void write_header(std::span<std::uint8_t> out, const Header& h) {
    bytes::store_le32(out, field::header_length, h.header_length);
    std::copy(h.signature.begin(), h.signature.end(), out.begin() + field::signature);
    bytes::store_le32(out, field::timeout, h.timeout_seconds);
    bytes::store_le32(out, field::code, h.code);
    bytes::store_le32(out, field::return_code, h.return_code);
    bytes::store_le32(out, field::data_length, h.data_length);
}

// Reads the header of `in`, which must hold its 28 bytes.
inline Header read_header(std::span<const std::uint8_t> in) {
    Header h;
    h.header_length = bytes::load_le32(in, field::header_length);
    std::copy_n(in.begin() + field::signature, h.signature.size(), h.signature.begin());
    h.timeout_seconds = bytes::load_le32(in, field::timeout);
    h.code = bytes::load_le32(in, field::code);
    h.return_code = bytes::load_le32(in, field::return_code);
    h.data_length = bytes::load_le32(in, field::data_length);
    return h;
}

}  // namespace qpx::wire::control
