// How the target hands SCSI commands to the drives. The host implements it
// over the core's Adapter: it serialises the calls into its adapter context
// and completes reads when their work items have finished.
#pragma once

#include <cstdint>
#include <functional>

#include "qpx/driver/scsi_request.h"

namespace qpx::iscsi {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs `request` (its address already set to the drive's) on drive
    // `drive` and calls `completion` exactly once when the request holds its
    // final answer: status, SCSI status, sense and transferred length. The
    // completion may be called from any thread, also before run() returns.
    // The target keeps the request alive until then and never has more than
    // one request running per drive.
    virtual void run(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> completion) = 0;

    // ABORT TASK: the read running on `drive` ends early (Adapter::abort_command).
    virtual void abort(std::uint32_t drive) = 0;

    // An initiator (one connection of the target, numbered by the target;
    // its requests carry the number in ScsiRequest::initiator) begins to use
    // `drive`: the drive holds up its commands while a medium change or
    // reset it has not heard of is pending, starting with the reset that a
    // new nexus reports (Adapter::attach_initiator). Called before its first
    // request; detach() after its last one has completed.
    virtual void attach(std::uint64_t initiator, std::uint32_t drive) = 0;
    virtual void detach(std::uint64_t initiator, std::uint32_t drive) = 0;

    // LOGICAL UNIT RESET of `drive` by `initiator`: the drive's running read
    // ends early and its other initiators hear of the reset (Adapter::reset_unit).
    virtual void reset(std::uint32_t drive, std::uint64_t initiator) = 0;
};

}  // namespace qpx::iscsi
