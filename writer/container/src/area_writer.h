// Writing one data area: sectors back to back, or 16-sector blocks behind a
// block index. The index's room is kept free while the blocks are written and
// the index is written once, when every block is in place.
#pragma once

#include <cstdint>
#include <span>

#include "qpx/container_writer/block_encoder.h"
#include "qpx/container_writer/sector_source.h"

namespace qpx::container_writer {

// Writes `data` at `offset` of `fd` or throws.
void write_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset);

struct AreaSectors {
    const SectorSource* source = nullptr;
    std::uint32_t first = 0;   // first source sector of the area
    std::uint32_t count = 0;   // sectors in the area
};

struct AreaWritten {
    std::uint64_t end = 0;        // the offset right after the area
    std::uint32_t sectors = 0;    // sectors stored: fewer than asked when the source ended early
};

AreaWritten write_plain_area(int fd, std::uint64_t offset, const AreaSectors& sectors);
// Blocks are compressed by `workers` threads (0: every core) and written in
// order; the output does not depend on the number of workers.
AreaWritten write_block_area(int fd, std::uint64_t offset, const AreaSectors& sectors, BlockCodec codec,
                             std::uint32_t spare_entries, unsigned workers);

}  // namespace qpx::container_writer
