// READ CAPACITY and READ CAPACITY(16): the last LBA a reader may ask for,
// and 2,048-byte blocks.
//
// The address is the last sector any track of the container holds (see
// disc_sector_count), so that the class driver accepts reads everywhere on
// the disc.
#include <algorithm>
#include <array>

#include "bytes/byte_order.h"
#include "commands/commands.h"
#include "medium/disc_extent.h"
#include "medium/drive_opening.h"
#include "commands/mmc_answers.h"
#include "qpx/container/format.h"
#include "commands/sense.h"

namespace qpx::driver {

namespace {

constexpr std::uint8_t kServiceActionReadCapacity16 = 0x10;

}  // namespace

SrbStatus read_capacity(const Unit& unit, ScsiRequest& request) {
    const auto medium = ready_medium(unit);
    if (!medium) return check_condition(request, sense::kNotReady, sense::kAscMediumNotPresent);
    const std::int64_t count = disc_sector_count(*medium);
    const std::int64_t last = std::clamp<std::int64_t>(count - 1, 0, UINT32_MAX);

    std::array<std::uint8_t, 8> answer{};
    bytes::store_be32(answer, 0, static_cast<std::uint32_t>(last));
    bytes::store_be32(answer, 4, container::kUserSectorSize);
    return answer_data(request, answer.data(), answer.size(), answer.size());
}

// SERVICE ACTION IN(16): only READ CAPACITY(16) is served. Its answer is 32
// bytes, cut to the allocation length; no protection, one logical block per
// physical block.
SrbStatus service_action_in(const Unit& unit, ScsiRequest& request) {
    if ((request.cdb[1] & 0x1F) != kServiceActionReadCapacity16) return invalid_field(request);
    const auto medium = ready_medium(unit);
    if (!medium) return check_condition(request, sense::kNotReady, sense::kAscMediumNotPresent);
    const std::int64_t last = std::max<std::int64_t>(disc_sector_count(*medium) - 1, 0);

    std::array<std::uint8_t, 32> answer{};
    bytes::store_be32(answer, 0, static_cast<std::uint32_t>(static_cast<std::uint64_t>(last) >> 32));
    bytes::store_be32(answer, 4, static_cast<std::uint32_t>(last));
    bytes::store_be32(answer, 8, container::kUserSectorSize);
    return answer_data(request, answer.data(), answer.size(), bytes::load_be32(request.cdb, 10));
}

}  // namespace qpx::driver
