// The structure of a cue sheet, checked before libcdio reads it. libcdio's
// cue/bin driver reads every track from one file (the sheet's name with
// ".bin"), as 2352-byte sectors, and takes INDEX times as sector positions
// in that file; it trusts the sheet otherwise. A track without INDEX 01
// would start before the disc, indexes out of order or past the file's end
// would give a table of contents that points at nothing, and more than 99
// tracks would overrun its track table. Each is refused here with its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::cdrom {

// Cue sheets are small; anything larger is not one.
inline constexpr std::size_t kMaxCueSheetSize = 1 << 20;

// The reason the sheet cannot be served, or nothing when it can.
// `track_file_size` is the size in bytes of the file the tracks are read from.
std::optional<std::string> cue_sheet_fault(std::string_view text, std::uint64_t track_file_size);

// The CDTEXTFILE names of a sheet, which libcdio opens and reads while it
// parses the sheet (so they must be checked before it sees the sheet).
std::vector<std::string> cue_sheet_text_files(std::string_view text);

}  // namespace qpx::cdrom
