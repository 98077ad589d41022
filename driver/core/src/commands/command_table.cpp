// To add a command: write its handler (a file of its own, declared in
// commands.h), give it a row below and its operation code a name in
// wire/opcodes.h.
#include "commands/command_table.h"

#include <algorithm>
#include <array>

#include "commands/commands.h"
#include "medium/drive_opening.h"
#include "commands/mmc_answers.h"
#include "qpx/driver/adapter_layout.h"
#include "medium/read_path.h"
#include "wire/opcodes.h"

namespace qpx::driver {
namespace {

namespace op = wire::op;

// Commands a drive accepts and has nothing to do for.
SrbStatus accepted(AdapterState&, Unit&, ScsiRequest&) { return SrbStatus::success; }

// The medium is read-only; the answer carries no sense data.
SrbStatus write10(AdapterState&, Unit&, ScsiRequest&) { return SrbStatus::error; }

// These adapters give handlers with narrower parameter lists the single CommandHandler signature,
// so each row can hold a plain function pointer; they only forward.
SrbStatus test_unit_ready(AdapterState& a, Unit& u, ScsiRequest& r) { return verify_drive_status(a, u, r); }
SrbStatus read10(AdapterState& a, Unit& u, ScsiRequest& r) { return accept_read(a, u, r); }
SrbStatus inquiry_of(AdapterState&, Unit& u, ScsiRequest& r) { return inquiry(u, r); }
SrbStatus mode_select6_of(AdapterState&, Unit& u, ScsiRequest& r) { return mode_select6(u, r); }
SrbStatus mode_sense_of(AdapterState&, Unit&, ScsiRequest& r) { return mode_sense(r); }
SrbStatus read_capacity_of(AdapterState&, Unit& u, ScsiRequest& r) { return read_capacity(u, r); }
SrbStatus service_action_in_of(AdapterState&, Unit& u, ScsiRequest& r) { return service_action_in(u, r); }
SrbStatus write_buffer_of(AdapterState& a, Unit&, ScsiRequest& r) { return write_buffer(a, r); }
SrbStatus read_subchannel_of(AdapterState& a, Unit& u, ScsiRequest& r) { return read_subchannel(a, u, r); }
SrbStatus read_toc_of(AdapterState&, Unit& u, ScsiRequest& r) { return read_toc(u, r); }
SrbStatus report_luns_of(AdapterState&, Unit&, ScsiRequest& r) { return report_luns(r); }
SrbStatus get_configuration_of(AdapterState&, Unit& u, ScsiRequest& r) { return get_configuration(u, r); }
SrbStatus event_status_of(AdapterState&, Unit& u, ScsiRequest& r) { return event_status(u, r); }
SrbStatus disc_information_of(AdapterState&, Unit& u, ScsiRequest& r) { return disc_information(u, r); }
SrbStatus track_information_of(AdapterState&, Unit& u, ScsiRequest& r) { return track_information(u, r); }
SrbStatus mechanism_status_of(AdapterState&, Unit&, ScsiRequest& r) { return mechanism_status(r); }

// Named so the table's columns read as words; a false column stays plain false.
constexpr bool kNeedsMedium = true;
constexpr bool kPassesAttention = true;

//                      opcode                     handler                needs medium   passes a unit attention
constexpr std::array<CommandRow, 30> kCommands = {{
    {op::test_unit_ready,         test_unit_ready,        false,         false},
    {op::request_sense,           request_sense,          false,         kPassesAttention},
    {op::inquiry,                 inquiry_of,             false,         kPassesAttention},
    {op::mode_select6,            mode_select6_of,        false,         false},
    {op::mode_sense6,             mode_sense_of,          false,         false},
    {op::start_stop_unit,         start_stop_or_eject,    false,         false},
    {op::prevent_allow_removal,   accepted,               false,         false},
    {op::read_capacity,           read_capacity_of,       kNeedsMedium,  false},
    {op::read10,                  read10,                 false,         false},
    {op::write10,                 write10,                false,         false},
    {op::seek10,                  accepted,               false,         false},
    {op::verify10,                verify10,               false,         false},
    {op::write_buffer,            write_buffer_of,        false,         false},
    {op::read_buffer,             accepted,               false,         false},
    {op::read_subchannel,         read_subchannel_of,     false,         false},
    {op::read_toc,                read_toc_of,            kNeedsMedium,  false},
    {op::get_configuration,       get_configuration_of,   false,         false},
    {op::play_audio_msf,          play_audio_msf,         kNeedsMedium,  false},
    {op::event_status,            event_status_of,        false,         kPassesAttention},
    {op::pause_resume,            pause_resume,           false,         false},
    {op::disc_information,        disc_information_of,    kNeedsMedium,  false},
    {op::track_information,       track_information_of,   kNeedsMedium,  false},
    {op::mode_sense10,            mode_sense_of,          false,         false},
    {op::service_action_in16,     service_action_in_of,   kNeedsMedium,  false},
    {op::report_luns,             report_luns_of,         false,         kPassesAttention},
    {op::read12,                  read12,                 false,         false},
    {op::read_cd_msf,             read_cd,                false,         false},
    {op::set_cd_speed,            accepted,               false,         false},
    {op::mechanism_status,        mechanism_status_of,    false,         false},
    {op::read_cd,                 read_cd,                false,         false},
}};

// Whether the medium-needing commands get NOT READY: no open container, or
// one being opened. An initiator the host attached is not answered from a
// new medium before the change is reported (the readiness check that takes
// it runs next); the host's own requests are.
bool medium_unready(const Unit& unit, const ScsiRequest& request) {
    // No open container, or one still being opened, is NOT READY for every initiator.
    if (!ready_medium(unit)) return true;
    if (request.initiator == 0) return false;
    // A pending UNIT ATTENTION means the change of the last opening has not been reported to this
    // initiator yet. For example, right after a new container opens, READ TOC from an attached
    // initiator gets NOT READY until the readiness check reports the change.
    const auto pending = unit.pending_sense();
    return pending && pending->key == sense::kUnitAttention;
}

}  // namespace

// The span views a constexpr array of static lifetime, so it never dangles.
std::span<const CommandRow> command_table() { return kCommands; }

// Linear search over the 30 rows. Opcodes are distinct in the table, so at most one row matches;
// null for an unknown opcode.
const CommandRow* find_command(std::uint8_t opcode) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [opcode](const CommandRow& row) { return row.opcode == opcode; });
    return it == kCommands.end() ? nullptr : &*it;
}

// The order matters: lookup, then the unit attention, then the medium check, then the handler, so
// an attention is reported before NOT READY.
SrbStatus execute_command(AdapterState& adapter, Unit& unit, ScsiRequest& request) {
    const CommandRow* row = find_command(request.opcode());
    // An unknown opcode is refused before any attention is taken, so the attention stays pending.
    if (!row) return SrbStatus::invalid_request;
    // Only attached initiators, rows that do not pass attentions, and drive units are checked.
    // take consumes the attention: after reset_unit, the initiator's next TEST UNIT READY gets
    // CHECK CONDITION with the reset code, and the one after runs normally.
    if (request.initiator != 0 && !row->passes_unit_attention && is_drive_unit(unit.number()))
        if (const auto asc = adapter.attentions.take(request.initiator, drive_of_unit(unit.number())))
            return check_condition(request, sense::kUnitAttention, *asc);
    // The medium check runs only for rows that need it; all other commands reach their handlers
    // with or without a container.
    if (row->needs_medium && medium_unready(unit, request)) return no_medium(request);
    // The handler's status is returned as is, including pending for reads.
    return row->handler(adapter, unit, request);
}

}  // namespace qpx::driver
