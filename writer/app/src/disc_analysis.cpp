/*
 * Builds a wizard job from a CD drive or an ISO image. analyse_drive reads the TOC through the
 * driver, makes each track end where the next one begins, sorts out the disc type and reads the
 * volume label from sector 16. analyse_iso describes an image as a single data track. Both end in
 * apply_choices, which copies in the user's choices, names the audio wave files after the
 * container and calls recount on the finished table.
 */
#include "disc_analysis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "bytes/byte_order.h"
#include "discs/disc_source.h"
#include "qpxdrv.h"
#include "source_disc.h"

namespace qpx::writer {
namespace {

// Sector of the primary volume descriptor; it is read both for the label and for the CD-i bridge
// signature.
constexpr std::uint32_t kDescriptorSector = 16;

void apply_choices(CBuildInfo& job, const CopyChoices& c, const std::string& label) {
    job.m_strContainerPath = c.container.string();
    // An empty description falls back to the disc's volume label.
    job.m_strDescription = c.description.empty() ? label : c.description;
    // The target drive is kept as one uppercase letter, or a single blank when none was asked for.
    job.m_strDefaultDrive = c.insert_into.empty() ? " " : std::string(1, static_cast<char>(std::toupper(c.insert_into[0])));
    job.m_strStartApp = c.start_app;
    job.m_nCompression = c.compression;
    job.m_bCreateFolder = c.create_folder;
    // A kind of track is copied only when it was asked for and the disc has at least one track of
    // that kind.
    job.m_bCopyData = c.copy_data && job.m_bHasData;
    job.m_bCopyAudio = c.copy_audio && job.m_bHasAudio;
    job.m_bAnalog = false;
    job.m_nCopyMethod = c.copy_method;
    // The copy method replaces the disc type once the choices are made.
    if (c.copy_method == disc_type::korrektur1 || c.copy_method == disc_type::korrektur2)
        job.m_nDiscType = c.copy_method;
    // Audio tracks are wave files named after the container, so that two
    // containers in one folder never share them.
    const std::string stem = c.container.stem().string();
    // Each audio track's order record gets the next number from 1 up in table order, with its
    // second value set to 1.
    int audio_number = 0;
    for (std::size_t i = 0; i < job.m_nTrackCount; ++i) {
        TrackRecord& r = job.m_trackTable[i];
        if (r.storage & kDataTrackBit) continue;
        job.m_trackOrder[i] = {++audio_number, 1};
        char suffix[16];
        // E.g. container "Games.qpx" and table index 2 give "Games - Track 03"; the stem is cut to
        // 100 characters.
        std::snprintf(suffix, sizeof suffix, " - Track %02zu", i + 1);
        r.set_location_text(stem.substr(0, 100) + suffix);
    }
    recount(job);
    // A single data disc counts sectors up to the first track's end, which matches the single area
    // laid out from sector 0.
    if (job.m_nDiscType == disc_type::single_data) job.m_nTotalSectors = static_cast<std::int32_t>(job.m_trackTable[0].end);
}

// Any read status other than Ok gives an empty label.
std::string label_of(cdrom::DiscSource& disc) {
    std::vector<std::uint8_t> sector(cdrom::kUserDataSize);
    if (disc.read(kDescriptorSector, 1, cdrom::SectorForm::UserData, sector) != cdrom::ReadStatus::Ok) return {};
    return volume_label(sector);
}

}  // namespace

std::string volume_label(std::span<const std::uint8_t> d) {
    // The descriptor needs at least 72 bytes and the standard identifier "CD001" at offset 1; the
    // volume identifier is the 32 bytes at offsets 40 to 71, padded with blanks.
    if (d.size() < 72 || std::memcmp(d.data() + 1, "CD001", 5) != 0) return {};
    std::string label(d.begin() + 40, d.begin() + 72);
    // For an all-blank label find_last_not_of gives npos, npos + 1 wraps to 0, and the label ends
    // up empty.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

CBuildInfo analyse_drive(char letter, const CopyChoices& choices) {
    CBuildInfo job;
    job.m_strSourceDrive = std::string(1, letter);
    std::uint16_t count = 0;
    std::array<std::uint8_t, 6> summary{};
    // Room for the most track nodes a job holds; the driver reports how many it filled in `count`.
    std::vector<std::uint8_t> records(kJobTrackCount * container::kTrackNodeSize, 0);
    if (QPXGetTOCInfo(letter, &count, summary.data(), records.data()) != 1)
        throw std::runtime_error(std::string("cannot read the table of contents of the disc in ") + letter + ":");
    std::array<char, 1024> toc{};
    QPXGetTOC(letter, toc.data(), toc.size());
    job.m_strDiscToc = toc.data();
    job.m_nTrackCount = count;
    job.m_nDiscType = disc_type::unknown;
    // Summary bytes: first track, last track, then the lead-out address as 32-bit little-endian at
    // offset 2.
    job.m_discSummary = {summary[0], summary[1], bytes::load_le32(summary, 2)};
    for (std::size_t i = 0; i < count; ++i)
        job.m_trackTable[i] = container::parse_track_node(
            std::span<const std::uint8_t>(records).subspan(i * container::kTrackNodeSize).first<container::kTrackNodeSize>());
    // Each track ends where the next begins (the end is the first sector
    // behind it, so no sector is lost); the last one at the lead-out.
    for (std::size_t i = 0; i + 1 < count; ++i) job.m_trackTable[i].end = job.m_trackTable[i + 1].start;
    if (count > 0) job.m_trackTable[count - 1].end = job.m_discSummary.lead_out;
    bool data = false, audio = false;
    // Each track sets either the data or the audio flag by its data-track bit.
    for (std::size_t i = 0; i < count; ++i) (job.m_trackTable[i].storage & kDataTrackBit ? data : audio) = true;
    job.m_bHasData = data;
    job.m_bHasAudio = audio;

    std::unique_ptr<SourceDisc> source = letter_source(letter);
    std::string label;
    // Failing to open or read the disc is ignored here; the job is still made, with an empty
    // label.
    if (data) {
        try {
            label = label_of(source->open());
        } catch (const std::exception&) {
        }
    }
    // Classification: one data track is a single data disc; audio only is an audio disc; data and
    // audio is mixed mode. An audio first track with data and a summary whose first track exceeds
    // its last is CD-Extra. A data first track whose sector 16 carries the bridge signature at
    // offset 8 becomes CD-i bridge, overriding the rest. Several tracks that are all data stay
    // unknown unless that signature is found.
    if (count == 1 && data) {
        job.m_nDiscType = disc_type::single_data;
    } else if (count > 0) {
        const bool first_is_data = job.m_trackTable[0].storage & kDataTrackBit;
        if (audio) job.m_nDiscType = data ? disc_type::mixed_mode : disc_type::audio;
        if (!first_is_data && data && job.m_discSummary.first_track > job.m_discSummary.last_track)
            job.m_nDiscType = disc_type::cd_extra;
        if (first_is_data) {
            std::vector<std::uint8_t> sector(cdrom::kUserDataSize);
            try {
                if (source->open().read(kDescriptorSector, 1, cdrom::SectorForm::UserData, sector) == cdrom::ReadStatus::Ok &&
                    std::memcmp(sector.data() + 8, "CD-RTOS CD-BRIDGE", 17) == 0)
                    job.m_nDiscType = disc_type::cdi_bridge;
            } catch (const std::exception&) {
            }
        }
    }
    job.m_strSourceName = std::string(1, letter) + ":\\ - [" + label + "]";
    apply_choices(job, choices, label);
    return job;
}

CBuildInfo analyse_iso(const std::filesystem::path& iso, const CopyChoices& choices) {
    auto disc = open_iso_disc(iso);
    cdrom::Toc toc;
    disc->read_toc(toc);
    // The image's TOC ends with the lead-out descriptor, whose address is the image's whole-sector
    // count.
    const std::uint32_t sectors = toc.descriptors.back().address;
    CBuildInfo job;
    job.m_strDiscToc = single_track_toc_text(sectors);
    job.m_nTrackCount = 1;
    job.m_nDiscType = disc_type::single_data;
    job.m_discSummary = {1, 1, sectors};
    job.m_trackTable[0].start = 0;
    // End and lead-out are both the sector count, matching the single-data total set in
    // apply_choices.
    job.m_trackTable[0].end = sectors;
    job.m_trackTable[0].storage = 0x41;
    job.m_bHasData = true;
    const std::string label = label_of(*disc);
    job.m_strSourceName = iso.string() + " - [" + label + "]";
    apply_choices(job, choices, label);
    return job;
}

}  // namespace qpx::writer
