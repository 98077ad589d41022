/*
 * Splits a READ(10) or READ(12) that exceeds one drive request into consecutive pieces of
 * 2,048-byte blocks, and works out how many bytes a read names. plan decides whether a split is
 * needed. For each piece, prepare rewrites the request's CDB and data window, the drive runs it,
 * and advance either moves on to the next piece or restores the request as the answer for the
 * whole command.
 */
#include "read_pieces.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "qpx/driver/adapter_layout.h"
#include "qpx/driver/srb_status.h"
#include "wire/opcodes.h"

namespace qpx::iscsi {
namespace {

constexpr std::uint32_t kBlockSize = 2048;
// For example, a limit of 65,536 bytes gives 32 blocks per piece.
constexpr std::uint32_t kBlocksPerRequest = driver::kMaxTransferBytes / kBlockSize;

std::uint32_t transfer_blocks(const std::array<std::uint8_t, 16>& cdb) {
    // Both CDBs keep the start block in bytes 2 to 5. READ(10) keeps a 16-bit count in bytes 7 and
    // 8; READ(12) keeps a 32-bit count in bytes 6 to 9.
    return cdb[0] == wire::op::read10 ? bytes::load_be16(cdb, 7) : bytes::load_be32(cdb, 6);
}

constexpr std::uint32_t kRawSectorSize = 2352;

}  // namespace

std::optional<std::uint64_t> named_read_bytes(const std::array<std::uint8_t, 16>& cdb,
                                              std::uint32_t expected_length) {
    if (cdb[0] != wire::op::read10 && cdb[0] != wire::op::read12) return std::nullopt;
    const std::uint64_t blocks = transfer_blocks(cdb);
    // For example, a READ(10) of 2 blocks with an expected length of 4,704 counts as raw sectors
    // and gives 4,704. Any other expected length gives 2 × 2,048 = 4,096. Zero blocks always gives
    // 0.
    if (cdb[0] == wire::op::read10 && blocks > 0 && expected_length == blocks * kRawSectorSize) return expected_length;
    return blocks * kBlockSize;
}

std::optional<ReadPieces> ReadPieces::plan(const std::array<std::uint8_t, 16>& cdb, std::uint32_t expected_length) {
    if (cdb[0] != wire::op::read10 && cdb[0] != wire::op::read12) return std::nullopt;
    // The count is bounded by the whole blocks the expected length holds. For example, 100 blocks
    // with 204,800 expected bytes keep all 100, which run as pieces of 32, 32, 32 and 4 when each
    // piece holds 32 blocks.
    const std::uint32_t blocks = std::min(transfer_blocks(cdb), expected_length / kBlockSize);
    // A read that fits in one request runs unchanged, with no plan.
    if (blocks <= kBlocksPerRequest) return std::nullopt;
    return ReadPieces(cdb, bytes::load_be32(cdb, 2), blocks);
}

// The last piece takes whatever blocks remain, for example 100 − 96 = 4.
std::uint32_t ReadPieces::piece_blocks() const { return std::min(kBlocksPerRequest, blocks_ - done_); }

void ReadPieces::prepare(driver::ScsiRequest& request, std::span<std::uint8_t> whole) const {
    const std::uint32_t count = piece_blocks();
    request.cdb = cdb_;
    // Each piece starts where the finished pieces stopped.
    bytes::store_be32(request.cdb, 2, first_ + done_);
    if (cdb_[0] == wire::op::read10) bytes::store_be16(request.cdb, 7, static_cast<std::uint16_t>(count));
    else bytes::store_be32(request.cdb, 6, count);
    // `whole` must span at least blocks_ × 2,048 bytes for the subspan to stay in range.
    request.data = whole.subspan(std::size_t{done_} * kBlockSize, std::size_t{count} * kBlockSize);
    // The previous piece's results are cleared, so they do not carry over to this one.
    request.transferred = 0;
    request.scsi_status = driver::kScsiGood;
    request.status = driver::SrbStatus::pending;
}

bool ReadPieces::advance(driver::ScsiRequest& request, std::span<std::uint8_t> whole) {
    const std::uint32_t count = piece_blocks();
    // A piece counts as complete only when the drive succeeded, answered GOOD and moved exactly
    // the piece's bytes. A short piece ends the read.
    const bool whole_piece = request.status == driver::SrbStatus::success && request.scsi_status == driver::kScsiGood &&
                             request.transferred == std::size_t{count} * kBlockSize;
    if (whole_piece && done_ + count < blocks_) {
        done_ += count;
        return true;
    }
    // The piece's own transfer count becomes the whole command's count. For example, a failure
    // after 10 blocks of the third 32-block piece gives 64 × 2,048 + 10 × 2,048.
    request.transferred += std::size_t{done_} * kBlockSize;
    request.data = whole;
    // Restoring the original CDB lets wire_status_of find the first missing sector from the
    // command's own start block.
    request.cdb = cdb_;
    return false;
}

}  // namespace qpx::iscsi
