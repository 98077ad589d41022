// SCSI operation codes the drive path sends or answers, with their names.
#pragma once

#include <cstdint>
#include <string_view>

namespace qpx::wire {

namespace op {
inline constexpr std::uint8_t test_unit_ready = 0x00;
inline constexpr std::uint8_t request_sense = 0x03;
inline constexpr std::uint8_t inquiry = 0x12;
inline constexpr std::uint8_t mode_select6 = 0x15;
inline constexpr std::uint8_t mode_sense6 = 0x1A;
inline constexpr std::uint8_t start_stop_unit = 0x1B;
inline constexpr std::uint8_t prevent_allow_removal = 0x1E;
inline constexpr std::uint8_t read_capacity = 0x25;
inline constexpr std::uint8_t read10 = 0x28;
inline constexpr std::uint8_t write10 = 0x2A;
inline constexpr std::uint8_t seek10 = 0x2B;
inline constexpr std::uint8_t verify10 = 0x2F;
inline constexpr std::uint8_t write_buffer = 0x3B;
inline constexpr std::uint8_t read_buffer = 0x3C;
inline constexpr std::uint8_t read_subchannel = 0x42;
inline constexpr std::uint8_t read_toc = 0x43;
inline constexpr std::uint8_t get_configuration = 0x46;
inline constexpr std::uint8_t play_audio_msf = 0x47;
inline constexpr std::uint8_t event_status = 0x4A;
inline constexpr std::uint8_t pause_resume = 0x4B;
inline constexpr std::uint8_t disc_information = 0x51;
inline constexpr std::uint8_t track_information = 0x52;
inline constexpr std::uint8_t mode_sense10 = 0x5A;
inline constexpr std::uint8_t service_action_in16 = 0x9E;
inline constexpr std::uint8_t report_luns = 0xA0;
inline constexpr std::uint8_t read12 = 0xA8;
inline constexpr std::uint8_t read_cd_msf = 0xB9;
inline constexpr std::uint8_t set_cd_speed = 0xBB;
inline constexpr std::uint8_t mechanism_status = 0xBD;
inline constexpr std::uint8_t read_cd = 0xBE;
}  // namespace op

// The command's name as the debug log writes it ("READ(10)"); "0xNN" style
// text is left to the caller for codes without a name, which get "".
std::string_view opcode_name(std::uint8_t opcode);

}  // namespace qpx::wire
