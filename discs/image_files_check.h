// Everything libcdio opens for a disc image, checked before it opens any of
// it: the image and the files it names must be regular files (a FIFO or a
// device would block libcdio's reads for ever), and the image's structure
// must agree with the sizes of those files (see cue_sheet_check.h and
// nrg_structure.h). Opens never block: a FIFO is refused at once.
#pragma once

#include <filesystem>
#include <string>

namespace qpx::cdrom {

enum class ImageKind { CueSheet, CdrdaoToc, Nrg };

// False with "IMAGE: reason" in `error` when the image must not be given to
// libcdio.
bool check_image_files(const std::filesystem::path& image, ImageKind kind, std::string& error);

// The file libcdio's cue/bin driver reads the tracks from: the sheet's own
// name with "bin" for "cue" (or "BIN" for "CUE").
std::filesystem::path cue_track_file(const std::filesystem::path& cue);

}  // namespace qpx::cdrom
