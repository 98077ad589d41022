// Making a wizard job for a disc: its tracks, their ends and the disc type
// as the container wizard finds them, and the user's choices.
#pragma once

#include <filesystem>
#include <string>

#include "job/job_records.h"

namespace qpx::writer {

struct CopyChoices {
    std::filesystem::path container;
    std::int32_t compression = compression::normal;
    std::uint16_t copy_method = 0;  // 0 normal, 113 "Korrektur 1", 112 "Korrektur 2"
    std::string description;        // default: the volume label
    std::string insert_into;        // drive letter, or empty
    std::string start_app;
    bool create_folder = false;
    bool copy_data = true;
    bool copy_audio = true;
};

// Reads the TOC of the disc in drive `letter` (throws std::runtime_error
// when there is none) and fills a job with it and the choices.
CBuildInfo analyse_drive(char letter, const CopyChoices& choices);
// The same for an ISO image: one data track.
CBuildInfo analyse_iso(const std::filesystem::path& iso, const CopyChoices& choices);

// The volume label of a data track's primary volume descriptor (sector 16
// in user data), blanks trimmed; empty when there is none.
std::string volume_label(std::span<const std::uint8_t> descriptor);

}  // namespace qpx::writer
