// REQUEST SENSE: the condition the next command would report, as data with
// GOOD status: the readiness check's sense (which it then has reported),
// else NO SENSE.
#include <array>

#include "commands/commands.h"
#include "medium/drive_opening.h"
#include "commands/mmc_answers.h"

namespace qpx::driver {

SrbStatus request_sense(AdapterState& adapter, Unit& unit, ScsiRequest& request) {
    if (request.cdb[1] & 0x01) return invalid_field(request);  // descriptor format is not offered
    std::array<std::uint8_t, wire::kFixedSenseBytes> sense{};
    ScsiRequest probe;
    probe.address = request.address;
    probe.initiator = request.initiator;
    probe.sense = sense;
    const SrbStatus ready = verify_drive_status(adapter, unit, probe);
    if (ready != SrbStatus::error_with_sense) wire::write_fixed_sense(sense, wire::Sense{});
    return answer_data(request, sense.data(), sense.size(), request.cdb[4]);
}

}  // namespace qpx::driver
