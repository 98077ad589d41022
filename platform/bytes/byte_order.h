// Little- and big-endian fields of byte buffers, assembled byte by byte:
// on-disk layouts, SCSI command blocks and answers, iSCSI PDUs, the port
// protocol and the player's ring. Never a structure cast over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qpx::bytes {

// Reads two bytes at `at` as little-endian: bytes 0x34, 0x12 give 0x1234. Every load and store
// here needs `at` plus the field width inside the span, because span indexing does not check
// bounds.
inline std::uint16_t load_le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t load_le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to 32 bits before shifting, so the top byte shifted by 24 cannot
    // overflow the int that a plain uint8_t would be promoted to.
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint16_t load_be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
// Three big-endian bytes 0x01, 0x02, 0x03 give 0x010203; the top byte of the result is always
// zero.
inline std::uint32_t load_be24(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}
inline std::uint32_t load_be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
inline std::uint64_t load_be64(std::span<const std::uint8_t> b, std::size_t at) {
    // The first four bytes form the high word, which is widened before the shift by 32.
    return (std::uint64_t{load_be32(b, at)} << 32) | load_be32(b, at + 4);
}

inline void store_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    // The cast keeps the low eight bits: v = 0x1234 stores 0x34 at `at`, then 0x12.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    store_le16(b, at, static_cast<std::uint16_t>(v));
    store_le16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void store_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void store_be24(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    // Only the low 24 bits of v are written, so 0x01020304 stores 02 03 04.
    b[at] = static_cast<std::uint8_t>(v >> 16);
    store_be16(b, at + 1, static_cast<std::uint16_t>(v));
}
inline void store_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    store_be16(b, at, static_cast<std::uint16_t>(v >> 16));
    store_be16(b, at + 2, static_cast<std::uint16_t>(v));
}
inline void store_be64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
    // The high half goes first, so the most significant byte lands at `at`.
    store_be32(b, at, static_cast<std::uint32_t>(v >> 32));
    store_be32(b, at + 4, static_cast<std::uint32_t>(v));
}

}  // namespace qpx::bytes
