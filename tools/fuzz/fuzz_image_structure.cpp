// libFuzzer target: the structure checks disc images pass before libcdio
// reads them. The first byte chooses the check. Even: the rest is a whole
// NRG file, checked as it is and, when longer than the tail the check reads,
// through that tail. Odd: four bytes give the track file's size (little-
// endian, in bytes), the rest is a cue sheet. Any input may be refused, but
// with a reason, and never by reading outside the input.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "bytes/byte_order.h"
#include "discs/cue_sheet_check.h"
#include "discs/nrg_structure.h"

namespace {

void require_reason(const std::optional<std::string>& fault) {
    if (fault && fault->empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        require_reason(qpx::cdrom::nrg_structure_fault(input, input.size()));
        if (input.size() > qpx::cdrom::kNrgTailSize) {
            const auto tail = input.subspan(input.size() - qpx::cdrom::kNrgTailSize);
            const auto whole = qpx::cdrom::nrg_structure_fault(input, input.size());
            const auto through_tail = qpx::cdrom::nrg_structure_fault(tail, input.size());
            if (whole != through_tail) std::abort();  // the tail holds all the check reads
        }
        return 0;
    }
    if (input.size() < 4) return 0;
    const std::uint64_t track_file_size = qpx::bytes::load_le32(input, 0);
    const std::string_view text(reinterpret_cast<const char*>(input.data() + 4), input.size() - 4);
    require_reason(qpx::cdrom::cue_sheet_fault(text, track_file_size));
    for (const auto& name : qpx::cdrom::cue_sheet_text_files(text))
        if (name.empty()) std::abort();
    return 0;
}
