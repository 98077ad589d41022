// The disc a build copies: a CD-ROM drive letter (a physical drive, an
// attached disc image or fault plan, an emulated drive) or an ISO image
// named directly. The disc is opened once for the whole copy.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "discs/disc_source.h"

namespace qpx::writer {

class SourceDisc {
public:
    virtual ~SourceDisc() = default;
    // True when the disc that is there has the TOC text `toc`.
    virtual bool has_disc(const std::string& toc) = 0;
    // Opens the disc for reading; throws std::runtime_error when it cannot.
    virtual cdrom::DiscSource& open() = 0;
    // The one-character drive letter of the job ("" for an image file).
    virtual std::string letter() const = 0;
};

std::unique_ptr<SourceDisc> letter_source(char letter);
std::unique_ptr<SourceDisc> iso_source(const std::filesystem::path& iso);

// An ISO image as a disc of one data track: user data as stored, raw and
// audio reads as mode-1 sectors built around it.
std::unique_ptr<cdrom::DiscSource> open_iso_disc(const std::filesystem::path& iso);

// The TOC text of a disc of one data track of `sectors` sectors.
std::string single_track_toc_text(std::uint32_t sectors);

}  // namespace qpx::writer
