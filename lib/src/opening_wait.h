// Waiting for an emulated drive to open the container it was just given:
// TEST UNIT READY through the port device, until the drive is ready, names
// why it cannot open the container, or the time is up.
#pragma once

#include <chrono>

#include "client/device.h"
#include "drives/drive_letters.h"

namespace qpx::lib {

enum class OpeningResult {
    opened,         // the drive is ready with the container
    still_opening,  // no result before the time was up, or the host stopped answering
    cannot_open,    // the port host cannot open the file (missing, or not readable for it)
    damaged,        // the port host found the container damaged
};

OpeningResult wait_for_opening(devices::Device& port, const drives::ScsiAddress& drive,
                               std::chrono::milliseconds limit);

}  // namespace qpx::lib
