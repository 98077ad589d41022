// Request statuses and sense codes the emulated drives answer with. The
// numbers are those of the SCSI port interface the operating system's CD-ROM
// class driver understands; hosts hand them on unchanged.
#pragma once

#include <cstdint>

#include "wire/sense.h"

namespace qpx::driver {

// Status of a request as the port reports it.
enum class SrbStatus : std::uint8_t {
    pending = 0x00,           // accepted; completed later (READ(10))
    success = 0x01,
    aborted = 0x02,
    abort_failed = 0x03,
    error = 0x04,             // failed; no sense data
    busy = 0x05,
    invalid_request = 0x06,
    selection_timeout = 0x0A, // no such unit
    error_with_sense = 0x84,  // failed; fixed-format sense data in the sense buffer
};

// SCSI status byte of the target.
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Sense keys and additional sense codes: those of the wire vocabulary.
namespace sense = wire::sense;

}  // namespace qpx::driver
