// The commands the units answer, as data: one row per operation code with
// its handler and what the core checks before the handler runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "adapter/adapter_state.h"
#include "qpx/driver/scsi_request.h"

namespace qpx::driver {

using CommandHandler = SrbStatus (*)(AdapterState& adapter, Unit& unit, ScsiRequest& request);

struct CommandRow {
    std::uint8_t opcode;
    CommandHandler handler;
    // Answered from the open container without a readiness check of its
    // own: NOT READY while the drive has none or opens one (for an attached
    // initiator also until the change of the last opening is reported).
    bool needs_medium;
    // Served while a unit attention is pending for the initiator.
    bool passes_unit_attention;
};

std::span<const CommandRow> command_table();

// The row of `opcode`; none for a command the units do not know.
const CommandRow* find_command(std::uint8_t opcode);

// Answers the request on the unit: the unit attention pending for its
// initiator and the medium check of its row first, then its handler. An
// unknown command is an invalid request.
SrbStatus execute_command(AdapterState& adapter, Unit& unit, ScsiRequest& request);

}  // namespace qpx::driver
