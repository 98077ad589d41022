/*
 * Writes CHECK CONDITION with fixed-format sense, or copies a data answer into the request, for
 * the command handlers.
 */
#include "commands/sense.h"

#include <algorithm>

namespace qpx::driver {

SrbStatus check_condition(ScsiRequest& request, const wire::Sense& s) {
    request.scsi_status = kScsiCheckCondition;
    return wire::write_fixed_sense(request.sense, s) ? SrbStatus::error_with_sense : SrbStatus::error;
}

SrbStatus answer_data(ScsiRequest& request, const std::uint8_t* answer, std::size_t length,
                      std::size_t allocation) {
    // A 36-byte answer with allocation 8 and a 512-byte buffer transfers 8 bytes.
    const std::size_t n = std::min({length, allocation, request.data.size()});
    std::copy_n(answer, n, request.data.begin());
    request.transferred = n;
    return SrbStatus::success;
}

}  // namespace qpx::driver
