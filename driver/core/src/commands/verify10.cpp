// VERIFY(10): reads the blocks the CDB names from the medium and reports the
// first one that cannot be read, as a READ(12) of them would, without
// transferring data. Comparing with data the initiator sends (BYTCHK) and
// protection information (VRPROTECT) are not offered: the medium is read-only
// and holds none.
#include <algorithm>
#include <vector>

#include "bytes/byte_order.h"
#include "commands/commands.h"
#include "medium/disc_extent.h"
#include "commands/mmc_answers.h"
#include "qpx/container/format.h"
#include "medium/read_data.h"
#include "medium/read_failure.h"
#include "medium/read_path.h"

namespace qpx::driver {
namespace {

using container::kUserSectorSize;

constexpr std::uint8_t kVrprotectBits = 0xE0;
constexpr std::uint8_t kBytchkBits = 0x06;
constexpr std::uint32_t kBlocksPerPass = 32;

SrbStatus serve_verify10(const container::Container& medium, container::BlockCache& cache, const Unit&,
                         ScsiRequest& request) {
    const std::uint32_t first = bytes::load_be32(request.cdb, 2);
    const std::uint32_t blocks = bytes::load_be16(request.cdb, 7);
    if (static_cast<std::uint64_t>(first) + blocks > static_cast<std::uint64_t>(disc_sector_count(medium)))
        return check_condition(request, sense::kIllegalRequest, sense::kAscLbaOutOfRange);

    std::vector<std::uint8_t> scratch(std::size_t{kBlocksPerPass} * kUserSectorSize);
    for (std::uint32_t done = 0; done < blocks;) {
        const std::uint32_t pass = std::min(kBlocksPerPass, blocks - done);
        const std::span<std::uint8_t> out(scratch.data(), std::size_t{pass} * kUserSectorSize);
        const ReadOutcome outcome = read_data(medium, cache, first + done, out);
        if (outcome.error || outcome.delivered < out.size())
            return unrecovered_read(request, 0,
                                    first + done + static_cast<std::uint32_t>(outcome.delivered / kUserSectorSize));
        done += pass;
    }
    request.transferred = 0;
    return SrbStatus::success;
}

}  // namespace

SrbStatus verify10(AdapterState& adapter, Unit& unit, ScsiRequest& request) {
    if (request.cdb[1] & (kVrprotectBits | kBytchkBits)) return invalid_field(request);
    return accept_read(adapter, unit, request, serve_verify10);
}

}  // namespace qpx::driver
