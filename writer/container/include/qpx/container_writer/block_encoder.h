// Stores one block as head + payload: compressed when that is shorter than the
// block, else the bytes themselves with head = length - 1.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qpx/codec/codec.h"

struct libdeflate_compressor;

namespace qpx::container_writer {

// normal: the normal LZ format. maximal: a zlib stream (RFC 1950) made with
// libdeflate's near-optimal parsing, which zlib's inflate and every reader
// of maximal blocks decode.
enum class BlockCodec { normal, maximal };

class BlockEncoder {
public:
    explicit BlockEncoder(BlockCodec codec);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    // The stored form of `block` (at most 32,768 bytes). Valid until the next
    // call. Deterministic: the same block always gives the same bytes.
    std::span<const std::uint8_t> encode(std::span<const std::uint8_t> block);

private:
    struct DeflateFree {
        void operator()(libdeflate_compressor* c) const;
    };

    BlockCodec codec_;
    std::unique_ptr<codec::NormalCompressor> normal_;
    std::unique_ptr<libdeflate_compressor, DeflateFree> deflate_;
    std::unique_ptr<libdeflate_compressor, DeflateFree> probe_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> stored_;
};

}  // namespace qpx::container_writer
