/*
 * Turns a finished drive request into the status byte, fixed-format sense and data count that the
 * initiator receives. wire_status_of switches on the driver's SRB status, and sense_of reformats
 * the drive's own sense. A READ(10) that the core ended with NO SENSE is rewritten as a medium
 * error, computed from the CDB's start block and the bytes delivered.
 */
#include "wire_status.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "qpx/driver/srb_status.h"
#include "wire/opcodes.h"
#include "wire/sense.h"

namespace qpx::iscsi {
namespace {

using driver::SrbStatus;
namespace sense = driver::sense;

// The drive's sense as the initiator gets it: the 18 bytes of fixed format.
std::vector<std::uint8_t> sense_of(const driver::ScsiRequest& r) {
    // Sense that cannot be parsed is sent as a hardware error with no additional sense code.
    const auto s = wire::parse_sense(r.sense);
    return wire::fixed_sense(s ? *s : wire::Sense{sense::kHardwareError, sense::kAscNone});
}

// The core answers a READ(10) that stops early with NO SENSE and the bytes
// it delivered; on the wire that is an unrecovered read error at the first
// sector missing.
bool is_short_read10(const driver::ScsiRequest& r) {
    const auto s = wire::parse_sense(r.sense);
    return r.opcode() == wire::op::read10 && s && s->is(sense::kNoSense, sense::kAscNone);
}

std::uint32_t first_missing_sector(const driver::ScsiRequest& r) {
    const std::span<const std::uint8_t> cdb(r.cdb);
    // Raw sectors are assumed only when the buffer is a multiple of 2,352 but not of 2,048. For
    // example, 4 × 2,352 = 9,408 bytes counts as raw, while 8,192 bytes counts as 2,048-byte
    // sectors.
    const bool raw = r.data.size() % 2352 == 0 && r.data.size() % 2048 != 0;
    const std::size_t sector_bytes = raw ? 2352 : 2048;
    // For example, a start block of 256 with 3 × 2,048 bytes delivered gives 256 + 3 = 259.
    return bytes::load_be32(cdb, 2) + static_cast<std::uint32_t>(r.transferred / sector_bytes);
}

}  // namespace

WireStatus wire_status_of(const driver::ScsiRequest& r) {
    WireStatus w;
    // The count never exceeds the buffer, even if the drive reports more.
    w.data_bytes = std::min(r.transferred, r.data.size());
    switch (r.status) {
        case SrbStatus::success:
            w.status = r.scsi_status;
            // Success with CHECK CONDITION still carries sense and keeps its data count.
            if (r.scsi_status == driver::kScsiCheckCondition) w.sense = sense_of(r);
            return w;
        case SrbStatus::error_with_sense:
            w.status = driver::kScsiCheckCondition;
            w.sense = is_short_read10(r) ? wire::fixed_sense({sense::kMediumError, sense::kAscUnrecoveredReadError, 0,
                                                         first_missing_sector(r)})
                                         : sense_of(r);
            return w;
        case SrbStatus::invalid_request:
            w.status = driver::kScsiCheckCondition;
            w.sense = wire::fixed_sense({sense::kIllegalRequest, sense::kAscInvalidOperationCode});
            // Every outcome except success and error_with_sense sends no data.
            w.data_bytes = 0;
            return w;
        case SrbStatus::busy:
            // BUSY carries no sense.
            w.status = kStatusBusy;
            w.data_bytes = 0;
            return w;
        case SrbStatus::aborted:
            w.status = driver::kScsiCheckCondition;
            w.sense = wire::fixed_sense({sense::kAbortedCommand, sense::kAscNone});
            w.data_bytes = 0;
            return w;
        // Any other status, such as error or selection_timeout, becomes 4/00/00.
        default:
            w.status = driver::kScsiCheckCondition;
            w.sense = wire::fixed_sense({sense::kHardwareError, sense::kAscNone});
            w.data_bytes = 0;
            return w;
    }
}

}  // namespace qpx::iscsi
