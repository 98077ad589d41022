/*
 * Writes one data area of a container file, either as sectors back to back or as compressed blocks
 * behind a block index. The plain path copies the source in chunks, and the block path hands each
 * block's sectors to a BlockPipeline whose sink writes the stored bytes and records where each
 * block ends. Both paths stop at the first short read from the source and report how many sectors
 * they stored.
 */
#include "area_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_pipeline.h"
#include "qpx/container/byte_order.h"
#include "qpx/container/file_io.h"
#include "qpx/container/format.h"

namespace qpx::container_writer {
namespace {

// 256 sectors per chunk keeps the buffer at 512 KB for 2,048-byte sectors or 602,112 bytes for
// 2,352-byte ones.
constexpr std::uint32_t kPlainChunkSectors = 256;

// The unused-entry value marks free index entries, so a real offset must stay below it to stay
// distinguishable and to fit in 32 bits.
std::uint32_t to_index_entry(std::uint64_t offset) {
    if (offset >= container::kUnusedIndexEntry)
        throw std::runtime_error("block offset beyond the 32-bit index range");
    return static_cast<std::uint32_t>(offset);
}

// Each entry takes 4 little-endian bytes, and the whole index goes out in one write.
void write_index(int fd, std::uint64_t offset, const std::vector<std::uint32_t>& entries) {
    std::vector<std::uint8_t> bytes(entries.size() * 4);
    for (std::size_t i = 0; i < entries.size(); ++i) container::store_le32(bytes, i * 4, entries[i]);
    write_at(fd, bytes, offset);
}

}  // namespace

void write_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
    std::error_code ec;
    if (!container::pwrite_full(fd, data, offset, ec))
        throw std::runtime_error("write at offset " + std::to_string(offset) + " failed: " + ec.message());
}

AreaWritten write_plain_area(int fd, std::uint64_t offset, const AreaSectors& area) {
    const std::size_t bytes = area.source->sector_bytes();
    std::vector<std::uint8_t> chunk(std::size_t{kPlainChunkSectors} * bytes);
    std::uint32_t done = 0;
    while (done < area.count) {
        const std::uint32_t n = std::min(kPlainChunkSectors, area.count - done);
        const std::uint32_t got = area.source->read_some(area.first + done, std::span(chunk).first(std::size_t{n} * bytes));
        // A source could report more than it was asked for, so the count is clamped; a short read
        // writes only the sectors that arrived and then ends the loop.
        const auto part = std::span(chunk).first(std::size_t{std::min(got, n)} * bytes);
        write_at(fd, part, offset);
        offset += part.size();
        done += std::min(got, n);
        if (got < n) break;
    }
    return {offset, done};
}

AreaWritten write_block_area(int fd, std::uint64_t offset, const AreaSectors& area, BlockCodec codec,
                             std::uint32_t spare_entries, unsigned workers) {
    const std::size_t bytes = area.source->sector_bytes();
    if (bytes != container::kUserSectorSize)
        throw std::invalid_argument("compressed storage holds 2,048-byte sectors only");
    // This rounds up, so 33 sectors in 16-sector blocks give 3 blocks, the last holding one
    // sector.
    const std::uint32_t blocks = (area.count + container::kSectorsPerBlock - 1) / container::kSectorsPerBlock;
    // Every entry the blocks do not use, spare or left by a source that ended
    // early, keeps 0xFFFFFFFF.
    std::vector<std::uint32_t> entries(std::size_t{blocks} + 1 + spare_entries, container::kUnusedIndexEntry);

    // The first block starts right after the reserved index; with 3 blocks and no spare entries
    // that is 4 entries, or offset + 16. Entry 0 is the start of block 0, and entry k + 1 is the
    // end of block k.
    std::uint64_t position = offset + entries.size() * 4;
    entries[0] = to_index_entry(position);
    std::size_t written_blocks = 0;
    // The pipeline calls the sink only on this calling thread and in the order blocks were
    // submitted, so position and entries need no lock.
    BlockPipeline pipeline(codec, workers, [&](std::span<const std::uint8_t> stored) {
        write_at(fd, stored, position);
        position += stored.size();
        entries[++written_blocks] = to_index_entry(position);
    });
    std::uint32_t done = 0;
    while (done < area.count) {
        const std::uint32_t n = std::min(container::kSectorsPerBlock, area.count - done);
        const auto buffer = pipeline.next_buffer().first(std::size_t{n} * bytes);
        // On a short read only the sectors received are submitted, so the last block may be
        // partial; the entries after it keep the unused value.
        const std::uint32_t got = std::min(area.source->read_some(area.first + done, buffer), n);
        if (got > 0) pipeline.submit(std::size_t{got} * bytes);
        done += got;
        if (got < n) break;
    }
    // finish must run before the index is written, or entries of blocks still in flight would be
    // missing.
    pipeline.finish();
    write_index(fd, offset, entries);
    return {position, done};
}

}  // namespace qpx::container_writer
