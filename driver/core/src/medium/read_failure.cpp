/*
 * Builds check-condition answers whose sense carries a sector address in the information field;
 * unrecovered_read records the transferred byte count, then reports MEDIUM ERROR naming that
 * sector.
 */
#include "medium/read_failure.h"

#include "commands/sense.h"

namespace qpx::driver {

SrbStatus check_condition_at(ScsiRequest& request, std::uint8_t key, std::uint8_t asc,
                             std::uint32_t information) {
    return check_condition(request, wire::Sense{key, asc, 0, information});
}

SrbStatus unrecovered_read(ScsiRequest& request, std::size_t delivered, std::uint32_t failed_sector) {
    request.transferred = delivered;
    return check_condition_at(request, wire::sense::kMediumError, wire::sense::kAscUnrecoveredReadError,
                              failed_sector);
}

}  // namespace qpx::driver
