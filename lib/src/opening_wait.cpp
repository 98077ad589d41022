/*
 * Polls one emulated drive with TEST UNIT READY through the port device until a good answer, a
 * not-ready sense that names the cause, or the deadline settles the OpeningResult. Each round
 * builds a fresh request with its own zeroed 32-byte sense buffer.
 */
#include "opening_wait.h"

#include <algorithm>
#include <array>
#include <thread>

#include "qpx/driver/srb_status.h"
#include "wire/cdb.h"
#include "wire/sense.h"

namespace qpx::lib {
namespace {

namespace sense = driver::sense;

constexpr std::uint32_t kCommandTimeoutSeconds = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

OpeningResult wait_for_opening(devices::Device& port, const drives::ScsiAddress& drive,
                               std::chrono::milliseconds limit) {
    // The deadline uses the monotonic clock, so wall-clock changes cannot shorten or stretch the
    // wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto test_unit_ready = wire::cdb::test_unit_ready();
    for (;;) {
        std::array<std::uint8_t, 32> sense_bytes{};
        devices::PassThroughDirect request;
        request.bus = drive.path_id;
        request.target = drive.target;
        request.lun = drive.lun;
        request.cdb = test_unit_ready;
        request.sense = sense_bytes;
        request.timeout_seconds = kCommandTimeoutSeconds;
        // A true return from the pass-through ends the wait at once as still_opening, the case the
        // header gives for a host that stopped answering.
        if (port.pass_through_direct(request)) return OpeningResult::still_opening;
        if (request.scsi_status == driver::kScsiGood &&
            request.srb_status == static_cast<std::uint8_t>(driver::SrbStatus::success))
            return OpeningResult::opened;

        // The length is clamped so a reported length beyond the buffer is not read past it; sense
        // that does not parse becomes a default Sense.
        const std::size_t returned = std::min<std::size_t>(request.sense_returned, sense_bytes.size());
        const wire::Sense sense_data =
            wire::parse_sense(std::span(sense_bytes).first(returned)).value_or(wire::Sense{});
        const std::uint8_t key = sense_data.key;
        const std::uint8_t asc = sense_data.asc;
        if (key == sense::kNotReady && asc == sense::kAscLogicalUnitNotReady) return OpeningResult::cannot_open;
        if (key == sense::kNotReady && asc == sense::kAscIncompatibleMedium) return OpeningResult::damaged;
        // A medium change is this connection's news of the new container:
        // the next check says whether it is ready.
        const bool time_left = std::chrono::steady_clock::now() < until;
        // Unit attention is checked again at once, without the pause, but only while time remains;
        // any other sense waits the poll interval first.
        if (key == sense::kUnitAttention && time_left) continue;
        if (!time_left) return OpeningResult::still_opening;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace qpx::lib
