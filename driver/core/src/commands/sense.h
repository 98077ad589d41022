// Check conditions with fixed-format sense data (wire/sense.h), and data
// answers cut to the allocation length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qpx/driver/scsi_request.h"
#include "wire/sense.h"

namespace qpx::driver {

// Marks the request CHECK CONDITION with `s` as fixed-format sense in its
// sense buffer. Returns error_with_sense, or plain error when the request
// has no sense buffer large enough for the sense fields.
SrbStatus check_condition(ScsiRequest& request, const wire::Sense& s);

inline SrbStatus check_condition(ScsiRequest& request, std::uint8_t key, std::uint8_t asc) {
    return check_condition(request, wire::Sense{key, asc});
}

// Copies `answer` into the request's data buffer, cut to `allocation` and to
// the buffer, and sets the transferred length. Returns success.
SrbStatus answer_data(ScsiRequest& request, const std::uint8_t* answer, std::size_t length,
                      std::size_t allocation);

}  // namespace qpx::driver
