// The structure of an NRG image, checked before libcdio reads it. The image
// keeps its description at the end of the file: a footer ("NERO" with a
// 32-bit or "NER5" with a 64-bit offset) names where a chain of chunks
// starts (track tables CUES/CUEX/ETNF/ETN2, DAOI/DAOX, SINF, MTYP, CDTX,
// ended by END!). libcdio walks that chain trusting every length and count
// in it, so a chunk length that points past the file, a track count larger
// than its track table or a track outside the file makes it allocate without
// end or read and write outside its buffers. Each is refused here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qpx::cdrom {

// The longest chain of chunks accepted: room for 99 tracks in every table
// and the largest CD-TEXT.
inline constexpr std::size_t kMaxNrgChunkBytes = 64 * 1024;
// The bytes at the end of the file that hold the chain and the footer.
inline constexpr std::size_t kNrgTailSize = kMaxNrgChunkBytes + 12;

// The reason the image cannot be served, or nothing when it can. `tail` is
// the last tail.size() bytes of a file of `file_size` bytes; it should be
// min(file_size, kNrgTailSize) long.
std::optional<std::string> nrg_structure_fault(std::span<const std::uint8_t> tail, std::uint64_t file_size);

}  // namespace qpx::cdrom
