// Which container a wizard job makes: the layout table of the tracks to
// copy (renumbered from 0, or at the disc's own addresses for single data
// track, multisession and CD-Extra discs), the container type and disc
// format, and the storage and read form of each data track.
#pragma once

#include <cstdint>
#include <vector>

#include "discs/disc_source.h"
#include "job/job_records.h"
#include "qpx/container/format.h"

namespace qpx::writer {

struct LayoutEntry {
    TrackRecord track;        // addresses in the container
    std::size_t source = 0;   // index of the job's track record
    bool data = false;
    bool copy = false;        // read from the disc (selected, and its kind is copied)
};

struct JobLayout {
    bool single_area = false;  // types 0, 1, 6: one data area, no track table
    container::ContainerType type = container::ContainerType::plain;
    std::uint16_t disc_format = 0;
    std::vector<LayoutEntry> entries;
    std::uint8_t first_track = 1;
    std::uint8_t last_track = 1;
    std::uint32_t last_track_start = 0;  // CD-Extra: where the data session begins
    container::Storage data_storage = container::Storage::plain;
    cdrom::SectorForm data_form = cdrom::SectorForm::UserData;
    bool correcting = false;  // copy methods "Korrektur 1" and "Korrektur 2"
};

// Throws std::invalid_argument for a job that names nothing to copy.
JobLayout plan_layout(const CBuildInfo& job);

}  // namespace qpx::writer
