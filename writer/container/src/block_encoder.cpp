#include "qpx/container_writer/block_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <stdexcept>

#include "qpx/container/byte_order.h"
#include "qpx/container/format.h"

namespace qpx::container_writer {
namespace {

// libdeflate's near-optimal parsing with one pass: within 0.5 % of the
// strongest level (12) on system files at about twice its speed; still a
// plain deflate stream inside the zlib wrapper.
constexpr int kMaximalLevel = 10;
// A block the fastest level cannot shrink at all (random or already
// compressed bytes) is stored without trying the slow level.
constexpr int kProbeLevel = 1;
constexpr std::size_t kNormalSlack = 298;

}  // namespace

void BlockEncoder::DeflateFree::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

BlockEncoder::BlockEncoder(BlockCodec codec)
    : codec_(codec),
      scratch_(container::kUserBlockSize + kNormalSlack),
      stored_(container::kBlockHeadSize + container::kUserBlockSize) {
    if (codec_ == BlockCodec::normal) {
        normal_ = std::make_unique<codec::NormalCompressor>();
    } else {
        deflate_.reset(libdeflate_alloc_compressor(kMaximalLevel));
        probe_.reset(libdeflate_alloc_compressor(kProbeLevel));
        if (!deflate_ || !probe_) throw std::bad_alloc();
    }
}

BlockEncoder::~BlockEncoder() = default;

std::span<const std::uint8_t> BlockEncoder::encode(std::span<const std::uint8_t> block) {
    if (block.empty() || block.size() > container::kUserBlockSize)
        throw std::invalid_argument("a stored block holds 1 to 32,768 bytes");
    std::size_t packed = block.size();
    if (codec_ == BlockCodec::normal) {
        packed = normal_->compress(block, scratch_);
    } else {
        // Room for one byte less than the block: libdeflate gives up (0) as
        // soon as the stream would not be shorter, and the block is stored.
        const std::size_t room = block.size() - 1;
        if (libdeflate_zlib_compress(probe_.get(), block.data(), block.size(), scratch_.data(), room) != 0) {
            const std::size_t len =
                libdeflate_zlib_compress(deflate_.get(), block.data(), block.size(), scratch_.data(), room);
            if (len != 0) packed = len;
        }
    }
    std::span<std::uint8_t> out(stored_);
    if (packed < block.size()) {
        container::store_le16(out, 0, static_cast<std::uint16_t>(container::kHeadCompressed | packed));
        std::copy_n(scratch_.begin(), packed, out.begin() + container::kBlockHeadSize);
        return out.first(container::kBlockHeadSize + packed);
    }
    container::store_le16(out, 0, static_cast<std::uint16_t>(block.size() - 1));
    std::copy(block.begin(), block.end(), out.begin() + container::kBlockHeadSize);
    return out.first(container::kBlockHeadSize + block.size());
}

}  // namespace qpx::container_writer
