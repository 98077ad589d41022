/*
 * Builds the READ TOC command block and turns its answer into a Toc. The number of descriptors
 * read is bounded by the answer's own length field, by the bytes actually received and by
 * kMaxTocDescriptors.
 */
#include "discs/read_toc_answer.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "wire/cdb.h"

namespace qpx::cdrom {
namespace {
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kDescriptorSize = 8;
}  // namespace

std::array<std::uint8_t, 10> read_toc_command() {
    return wire::cdb::read_toc(0, 1, static_cast<std::uint16_t>(kReadTocAnswerSize));
}

bool parse_read_toc_answer(std::span<const std::uint8_t> answer, Toc& out) {
    // Reset first, so a false return leaves an empty Toc and a second parse does not append.
    out = Toc{};
    if (answer.size() < kHeaderSize) return false;
    const std::size_t data_length = bytes::load_be16(answer, 0);  // bytes after the length field
    if (data_length < 2) return false;
    out.first_track = answer[2];
    out.last_track = answer[3];
    // The length field counts the two track bytes. For example, 18 gives (18-2)/8 = 2 descriptors,
    // even though an 804-byte buffer could carry 100.
    const std::size_t stated = (data_length - 2) / kDescriptorSize;
    const std::size_t carried = (answer.size() - kHeaderSize) / kDescriptorSize;
    const std::size_t count = std::min({stated, carried, kMaxTocDescriptors});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + i * kDescriptorSize;
        // Descriptor bytes 1 and 2, then the big-endian LBA in bytes 4 to 7.
        out.descriptors.push_back({answer[at + 1], answer[at + 2], bytes::load_be32(answer, at + 4)});
    }
    return true;
}

}  // namespace qpx::cdrom
