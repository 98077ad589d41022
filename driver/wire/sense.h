// Fixed-format sense data: the one builder and the one parser every side of
// the drive path uses, and the sense keys and additional sense codes the
// drives report.
//
// Layout (bytes): 0 response code 0x70 (bit 7: INFORMATION valid), 2 sense
// key in the low nibble, 3..6 INFORMATION (big-endian), 7 additional length
// (10), 12 ASC, 13 ASCQ; 18 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qpx::wire {

namespace sense {
inline constexpr std::uint8_t kNoSense = 0x00;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kMediumError = 0x03;
inline constexpr std::uint8_t kHardwareError = 0x04;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
inline constexpr std::uint8_t kUnitAttention = 0x06;
inline constexpr std::uint8_t kDataProtect = 0x07;
inline constexpr std::uint8_t kAbortedCommand = 0x0B;

inline constexpr std::uint8_t kAscNone = 0x00;
// With NOT READY: the drive names a container it could not open (missing,
// unreadable for the port host).
inline constexpr std::uint8_t kAscLogicalUnitNotReady = 0x04;
inline constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscLunNotSupported = 0x25;
inline constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;
inline constexpr std::uint8_t kAscWriteProtected = 0x27;
inline constexpr std::uint8_t kAscMediumChanged = 0x28;
inline constexpr std::uint8_t kAscResetOccurred = 0x29;
inline constexpr std::uint8_t kAscIncompatibleMedium = 0x30;  // with NOT READY: the container is damaged
inline constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
inline constexpr std::uint8_t kAscIllegalModeForTrack = 0x64;
}  // namespace sense

// Bytes 0..13: as far as a reader needs to get key, ASC and ASCQ.
inline constexpr std::size_t kFixedSenseFields = 14;
// The whole fixed-format sense data.
inline constexpr std::size_t kFixedSenseBytes = 18;

struct Sense {
    std::uint8_t key = sense::kNoSense;
    std::uint8_t asc = sense::kAscNone;
    std::uint8_t ascq = 0;
    std::optional<std::uint32_t> information = std::nullopt;

    bool is(std::uint8_t k, std::uint8_t a) const { return key == k && asc == a; }
    friend bool operator==(const Sense&, const Sense&) = default;
};

// Writes `s` as fixed-format sense into the first 18 bytes of `out` (those
// of them it has), zeroing the rest of those 18. False, nothing written,
// when `out` is shorter than kFixedSenseFields.
bool write_fixed_sense(std::span<std::uint8_t> out, const Sense& s);

// `s` as the 18 bytes of fixed-format sense.
std::vector<std::uint8_t> fixed_sense(const Sense& s);

// Reads fixed-format sense (response code 0x70 or 0x71). Nothing when the
// bytes are fewer than kFixedSenseFields or hold another format.
std::optional<Sense> parse_sense(std::span<const std::uint8_t> in);

}  // namespace qpx::wire
