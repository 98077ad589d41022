/*
 * Reads and writes the big-endian fields of a PDU's 48-byte basic header and lays a PDU out for
 * the wire. encode_pdu writes the header, AHS and zero-padded data in sequence, and fills the
 * header's two length fields from the segments themselves.
 */
#include "pdu.h"

#include "bytes/byte_order.h"

namespace qpx::iscsi {

// The LUN occupies header bytes 8 to 15 and the initiator task tag bytes 16 to 19.
std::uint64_t Pdu::lun() const { return bytes::load_be64(bhs, 8); }
std::uint32_t Pdu::task_tag() const { return bytes::load_be32(bhs, 16); }
std::uint32_t Pdu::field32(std::size_t at) const { return bytes::load_be32(bhs, at); }
void Pdu::set_field32(std::size_t at, std::uint32_t value) { bytes::store_be32(bhs, at, value); }
void Pdu::set_lun(std::uint64_t lun) { bytes::store_be64(bhs, 8, lun); }

// Byte 4 counts the AHS in 4-byte words, so a value of 2 declares 8 bytes.
std::size_t declared_ahs_bytes(std::span<const std::uint8_t, kBhsSize> bhs) { return std::size_t{bhs[4]} * 4; }
// Bytes 5 to 7 hold the data segment length without its padding.
std::uint32_t declared_data_bytes(std::span<const std::uint8_t, kBhsSize> bhs) { return bytes::load_be24(bhs, 5); }

std::vector<std::uint8_t> encode_pdu(const Pdu& pdu) {
    // The buffer starts zeroed, so the pad bytes after the data are zero. For example, 5 data
    // bytes and 8 AHS bytes make 48 + 8 + 8 = 64 bytes.
    std::vector<std::uint8_t> wire(kBhsSize + pdu.ahs.size() + padded(pdu.data.size()), 0);
    std::copy(pdu.bhs.begin(), pdu.bhs.end(), wire.begin());
    // Both lengths are overwritten from the actual segments, so whatever the caller left in those
    // header bytes has no effect.
    wire[4] = static_cast<std::uint8_t>(pdu.ahs.size() / 4);
    bytes::store_be24(wire, 5, static_cast<std::uint32_t>(pdu.data.size()));
    std::copy(pdu.ahs.begin(), pdu.ahs.end(), wire.begin() + kBhsSize);
    std::copy(pdu.data.begin(), pdu.data.end(), wire.begin() + static_cast<std::ptrdiff_t>(kBhsSize + pdu.ahs.size()));
    return wire;
}

}  // namespace qpx::iscsi
