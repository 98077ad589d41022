// Reads larger than one drive request. A drive moves at most 64 KB in one
// request; an initiator may ask for more in one READ(10) or READ(12). Such a
// read runs as pieces of at most 64 KB, one after the other on its drive,
// each answered into its place in the command's data buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qpx/driver/scsi_request.h"

namespace qpx::iscsi {

// The bytes a READ(10) or READ(12) asks for: its blocks of 2,048 bytes, or
// of 2,352 for a READ(10) whose expected length is exactly that many raw
// sectors (the drive reads raw sectors for such a length). Empty for other
// commands.
std::optional<std::uint64_t> named_read_bytes(const std::array<std::uint8_t, 16>& cdb,
                                              std::uint32_t expected_length);

class ReadPieces {
public:
    // The pieces of `cdb` when it is a READ(10) or READ(12) whose transfer,
    // bounded by the expected data transfer length, is larger than one drive
    // request; empty otherwise.
    static std::optional<ReadPieces> plan(const std::array<std::uint8_t, 16>& cdb, std::uint32_t expected_length);

    // Points `request` at the next piece: its CDB names the piece's blocks
    // and its data buffer is the piece's place in `whole`.
    void prepare(driver::ScsiRequest& request, std::span<std::uint8_t> whole) const;

    // After a piece has run: true when it delivered all its blocks and
    // another piece follows (the plan then stands at that piece). Otherwise
    // the read has ended and `request` is made the answer of the whole
    // command: its data the whole buffer, its transferred length counting
    // the finished pieces too.
    bool advance(driver::ScsiRequest& request, std::span<std::uint8_t> whole);

private:
    ReadPieces(const std::array<std::uint8_t, 16>& cdb, std::uint32_t first, std::uint32_t blocks)
        : cdb_(cdb), first_(first), blocks_(blocks) {}
    std::uint32_t piece_blocks() const;

    std::array<std::uint8_t, 16> cdb_;
    std::uint32_t first_;      // first block of the whole read
    std::uint32_t blocks_;     // blocks of the whole read
    std::uint32_t done_ = 0;   // blocks the finished pieces delivered
};

}  // namespace qpx::iscsi
