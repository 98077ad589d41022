/*
 * Maps SCSI operation codes to the names the debug log prints, through one fixed table searched in
 * order.
 */
#include "wire/opcodes.h"

#include <array>
#include <utility>

namespace qpx::wire {
namespace {

// The array size must match the number of initializers. More initializers fail to compile, and
// fewer leave trailing pairs of code 0 with an empty name.
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 30> kNames = {{
    {op::test_unit_ready, "TEST UNIT READY"},
    {op::request_sense, "REQUEST SENSE"},
    {op::inquiry, "INQUIRY"},
    {op::mode_select6, "MODE SELECT(6)"},
    {op::mode_sense6, "MODE SENSE(6)"},
    {op::start_stop_unit, "START STOP UNIT"},
    {op::prevent_allow_removal, "PREVENT ALLOW MEDIUM REMOVAL"},
    {op::read_capacity, "READ CAPACITY"},
    {op::read10, "READ(10)"},
    {op::write10, "WRITE(10)"},
    {op::seek10, "SEEK(10)"},
    {op::verify10, "VERIFY(10)"},
    {op::write_buffer, "WRITE BUFFER"},
    {op::read_buffer, "READ BUFFER"},
    {op::read_subchannel, "READ SUB-CHANNEL"},
    {op::read_toc, "READ TOC"},
    {op::get_configuration, "GET CONFIGURATION"},
    {op::play_audio_msf, "PLAY AUDIO MSF"},
    {op::event_status, "GET EVENT STATUS NOTIFICATION"},
    {op::pause_resume, "PAUSE RESUME"},
    {op::disc_information, "READ DISC INFORMATION"},
    {op::track_information, "READ TRACK INFORMATION"},
    {op::mode_sense10, "MODE SENSE(10)"},
    {op::service_action_in16, "SERVICE ACTION IN(16)"},
    {op::report_luns, "REPORT LUNS"},
    {op::read12, "READ(12)"},
    {op::read_cd_msf, "READ CD MSF"},
    {op::set_cd_speed, "SET CD SPEED"},
    {op::mechanism_status, "MECHANISM STATUS"},
    {op::read_cd, "READ CD"},
}};

}  // namespace

// A linear scan over 30 pairs where the first match wins. A code with no entry, such as 0xFF,
// falls through to an empty view.
std::string_view opcode_name(std::uint8_t opcode) {
    for (const auto& [code, name] : kNames)
        if (code == opcode) return name;
    return {};
}

}  // namespace qpx::wire
