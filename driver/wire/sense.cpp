/*
 * Builds and parses 18-byte fixed-format sense data at the offsets named in the anonymous
 * namespace. The builder always writes response code 0x70, while the parser also accepts deferred
 * errors (0x71), so a parsed Sense keeps no record of which code it came from.
 */
#include "wire/sense.h"

#include <algorithm>

#include "bytes/byte_order.h"

namespace qpx::wire {
namespace {

constexpr std::uint8_t kCurrentErrors = 0x70;
constexpr std::uint8_t kDeferredErrors = 0x71;
constexpr std::uint8_t kInformationValid = 0x80;
constexpr std::size_t kInformationAt = 3;
constexpr std::size_t kKeyAt = 2;
constexpr std::size_t kAdditionalLengthAt = 7;
constexpr std::size_t kAscAt = 12;
constexpr std::size_t kAscqAt = 13;

}  // namespace

bool write_fixed_sense(std::span<std::uint8_t> out, const Sense& s) {
    if (out.size() < kFixedSenseFields) return false;
    // Clears at most 18 bytes, so a longer buffer keeps its bytes past 18 and a 14-byte one gets
    // only the fields that fit.
    const std::size_t n = std::min(out.size(), kFixedSenseBytes);
    std::fill_n(out.begin(), n, std::uint8_t{0});
    out[0] = kCurrentErrors;
    out[kKeyAt] = static_cast<std::uint8_t>(s.key & 0x0F);
    // The additional length counts the bytes after byte 7: 18 - 8 = 10, even when out holds fewer.
    out[kAdditionalLengthAt] = static_cast<std::uint8_t>(kFixedSenseBytes - 8);
    out[kAscAt] = s.asc;
    out[kAscqAt] = s.ascq;
    if (s.information) {
        out[0] |= kInformationValid;
        // INFORMATION at bytes 3..6 lies inside the 14 bytes already checked, so it fits any
        // accepted buffer; 0x00012345 is stored as 00 01 23 45.
        bytes::store_be32(out, kInformationAt, *s.information);
    }
    return true;
}

std::vector<std::uint8_t> fixed_sense(const Sense& s) {
    std::vector<std::uint8_t> out(kFixedSenseBytes);
    write_fixed_sense(out, s);
    return out;
}

std::optional<Sense> parse_sense(std::span<const std::uint8_t> in) {
    if (in.size() < kFixedSenseFields) return std::nullopt;
    // Bit 7 is the INFORMATION-valid flag and is masked off before the response code is compared.
    const std::uint8_t code = in[0] & 0x7F;
    if (code != kCurrentErrors && code != kDeferredErrors) return std::nullopt;
    Sense s;
    s.key = in[kKeyAt] & 0x0F;
    s.asc = in[kAscAt];
    s.ascq = in[kAscqAt];
    if (in[0] & kInformationValid) s.information = bytes::load_be32(in, kInformationAt);
    return s;
}

}  // namespace qpx::wire
