#include "opening_wait.h"

#include <array>
#include <thread>

#include "qpx/driver/srb_status.h"

namespace qpx::lib {
namespace {

namespace sense = driver::sense;

constexpr std::size_t kFixedSenseFields = 14;  // up to the additional sense code qualifier
constexpr std::uint32_t kCommandTimeoutSeconds = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

OpeningResult wait_for_opening(devices::Device& port, const drives::ScsiAddress& drive,
                               std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const std::array<std::uint8_t, 6> test_unit_ready{};
    for (;;) {
        std::array<std::uint8_t, 32> sense_bytes{};
        devices::PassThroughDirect request;
        request.bus = drive.path_id;
        request.target = drive.target;
        request.lun = drive.lun;
        request.cdb = test_unit_ready;
        request.sense = sense_bytes;
        request.timeout_seconds = kCommandTimeoutSeconds;
        if (port.pass_through_direct(request)) return OpeningResult::still_opening;
        if (request.scsi_status == driver::kScsiGood &&
            request.srb_status == static_cast<std::uint8_t>(driver::SrbStatus::success))
            return OpeningResult::opened;

        const bool has_sense = request.sense_returned >= kFixedSenseFields;
        const std::uint8_t key = has_sense ? sense_bytes[2] & 0x0F : 0;
        const std::uint8_t asc = has_sense ? sense_bytes[12] : 0;
        if (key == sense::kNotReady && asc == sense::kAscLogicalUnitNotReady) return OpeningResult::cannot_open;
        if (key == sense::kNotReady && asc == sense::kAscIncompatibleMedium) return OpeningResult::damaged;
        // A medium change is this connection's news of the new container:
        // the next check says whether it is ready.
        const bool time_left = std::chrono::steady_clock::now() < until;
        if (key == sense::kUnitAttention && time_left) continue;
        if (!time_left) return OpeningResult::still_opening;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace qpx::lib
