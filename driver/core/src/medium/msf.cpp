/*
 * Turns an LBA into packed MSF; LBAs below -150 clamp to 00:00:00 and the minute keeps only its
 * low 8 bits.
 */
#include "medium/msf.h"

namespace qpx::driver {

std::uint32_t packed_msf_of_lba(std::int64_t lba) {
    const std::int64_t frames = lba + kLbaZeroFrames;
    const Msf m = msf_of_frames(frames < 0 ? 0 : static_cast<std::uint64_t>(frames));
    return ((m.minute & 0xFF) << 16) | (std::uint32_t{m.second} << 8) | m.frame;
}

}  // namespace qpx::driver
