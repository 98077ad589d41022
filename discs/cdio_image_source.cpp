/*
 * Serves the sectors and table of contents of a .cue, .toc or .nrg disc image through libcdio.
 * open picks the libcdio driver from the extension and checks the image files first. It refuses
 * images without a valid track range and lead-out, and keeps the lead-out position for range
 * checks. read_toc rebuilds the descriptors from libcdio's per-track data. read fetches sectors
 * one at a time through read_one, which chooses between a user-data read and a raw read by the
 * track's format.
 */
#include "discs/cdio_image_source.h"

#include <cdio/cdio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "discs/cdio_quiet.h"
#include "discs/image_files_check.h"
#include "discs/sector_layout.h"

namespace qpx::cdrom {
namespace {

std::string lowercase_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Case is folded so that DISC.CUE maps to the same driver as disc.cue.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

driver_id_t image_driver(const std::filesystem::path& path) {
    const std::string ext = lowercase_extension(path);
    if (ext == ".cue") return DRIVER_BINCUE;
    if (ext == ".toc") return DRIVER_CDRDAO;
    if (ext == ".nrg") return DRIVER_NRG;
    // Any other extension gives DRIVER_UNKNOWN, which both is_image_path and open treat as not an
    // image.
    return DRIVER_UNKNOWN;
}

// These four formats count as data; every other format, audio included, does not.
bool is_data_format(track_format_t format) {
    return format == TRACK_FORMAT_DATA || format == TRACK_FORMAT_XA || format == TRACK_FORMAT_CDI ||
           format == TRACK_FORMAT_PSX;
}

// CONTROL nibble of a track: 4-channel, data, copy permitted, pre-emphasis.
std::uint8_t control_of(CdIo_t* cdio, track_t track) {
    std::uint8_t control = 0;
    if (is_data_format(cdio_get_track_format(cdio, track))) control |= 0x4;
    if (cdio_get_track_copy_permit(cdio, track) == CDIO_TRACK_FLAG_TRUE) control |= 0x2;
    if (cdio_get_track_preemphasis(cdio, track) == CDIO_TRACK_FLAG_TRUE) control |= 0x1;
    // The bits add up: a four-channel audio track that permits copying gives 0x8 | 0x2 = 0xA,
    // which becomes 0x1A in the TOC once kAdrPosition is added.
    if (cdio_get_track_channels(cdio, track) == 4) control |= 0x8;
    return control;
}

constexpr std::uint8_t kAdrPosition = 0x10;  // ADR 1: Q sub-channel holds the position

}  // namespace

bool CdioImageSource::is_image_path(const std::filesystem::path& path) { return image_driver(path) != DRIVER_UNKNOWN; }

std::unique_ptr<CdioImageSource> CdioImageSource::open(const std::filesystem::path& image, std::string& error) {
    const driver_id_t driver = image_driver(image);
    if (driver == DRIVER_UNKNOWN) {
        error = image.string() + ": not a disc image (expected .cue, .toc or .nrg)";
        return nullptr;
    }
    // libcdio trusts what it reads and blocks on FIFOs: it sees only images
    // whose files and structure have been checked.
    const ImageKind kind = driver == DRIVER_BINCUE ? ImageKind::CueSheet
                           : driver == DRIVER_NRG  ? ImageKind::Nrg
                                                   : ImageKind::CdrdaoToc;
    if (!check_image_files(image, kind, error)) return nullptr;
    quiet_libcdio();
    CdIo_t* cdio = cdio_open(image.c_str(), driver);
    if (!cdio) {
        error = image.string() + ": the image cannot be read (a damaged cue sheet or a missing track file)";
        return nullptr;
    }
    std::unique_ptr<CdioImageSource> source(new CdioImageSource(cdio, image));
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t last = cdio_get_last_track_num(cdio);
    const lsn_t lead_out = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    // An image where first > last, or whose lead-out is at or before sector 0, has no sector range
    // to serve, so it is refused.
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first > last || lead_out == CDIO_INVALID_LSN ||
        lead_out <= 0) {
        error = image.string() + ": the image has no usable table of contents";
        return nullptr;
    }
    // Kept so that read() can bound every request without asking libcdio again.
    source->lead_out_ = static_cast<std::uint32_t>(lead_out);
    return source;
}

CdioImageSource::CdioImageSource(CdIo_t* cdio, std::filesystem::path path) : cdio_(cdio), path_(std::move(path)) {}

CdioImageSource::~CdioImageSource() { cdio_destroy(cdio_); }

ReadStatus CdioImageSource::read_toc(Toc& out) {
    // out is reset first, so a ReadError leaves in it only the descriptors read before the failing
    // track.
    out = Toc{};
    out.first_track = cdio_get_first_track_num(cdio_);
    out.last_track = cdio_get_last_track_num(cdio_);
    for (track_t t = out.first_track; t <= out.last_track; ++t) {
        const lsn_t start = cdio_get_track_lsn(cdio_, t);
        if (start == CDIO_INVALID_LSN) return ReadStatus::ReadError;
        out.descriptors.push_back({static_cast<std::uint8_t>(kAdrPosition | control_of(cdio_, t)), t,
                                   static_cast<std::uint32_t>(start)});
    }
    // The lead-out descriptor takes the control bits of the last track.
    out.descriptors.push_back({static_cast<std::uint8_t>(kAdrPosition | control_of(cdio_, out.last_track)),
                               kLeadOutTrack, lead_out_});
    return ReadStatus::Ok;
}

bool CdioImageSource::is_data_sector(std::uint32_t lba) const {
    // The LBA is used directly as an LSN, and a sector that lies in no track is not a data sector.
    const track_t track = cdio_get_track(cdio_, static_cast<lsn_t>(lba));
    return track != CDIO_INVALID_TRACK && is_data_format(cdio_get_track_format(cdio_, track));
}

ReadStatus CdioImageSource::read_one(std::uint32_t lba, SectorForm form, std::uint8_t* out) const {
    const lsn_t lsn = static_cast<lsn_t>(lba);
    if (form == SectorForm::UserData) {
        // User data is read only from data tracks; asking for it on an audio track gives
        // WrongTrackType.
        if (!is_data_sector(lba)) return ReadStatus::WrongTrackType;
        return cdio_read_data_sectors(cdio_, out, lsn, kUserDataSize, 1) == DRIVER_OP_SUCCESS ? ReadStatus::Ok
                                                                                             : ReadStatus::ReadError;
    }
    // A raw read goes through the audio call whatever the track type.
    if (cdio_read_audio_sectors(cdio_, out, lsn, 1) != DRIVER_OP_SUCCESS) return ReadStatus::ReadError;
    // An image that keeps only the user data of a data track has no raw
    // sector to give: its bytes would not start with the sync pattern.
    if (is_data_sector(lba) && !has_sync_pattern(std::span<const std::uint8_t>(out, kRawSectorSize)))
        return ReadStatus::Unsupported;
    return ReadStatus::Ok;
}

ReadStatus CdioImageSource::read(std::uint32_t lba, std::uint32_t count, SectorForm form,
                                 std::span<std::uint8_t> out) {
    const std::size_t size = sector_size(form);
    // The buffer must hold count whole sectors of the form's size.
    if (out.size() < static_cast<std::size_t>(count) * size) return ReadStatus::ReadError;
    // The sum is taken in 64 bits so a large lba plus count cannot wrap below lead_out_. For
    // example, lba 0xFFFFFFFF with count 2 gives 0x100000001, which is out of range.
    if (static_cast<std::uint64_t>(lba) + count > lead_out_) return ReadStatus::OutOfRange;
    // Sectors are read one at a time. The first failure is returned, and the sectors before it are
    // already in out.
    for (std::uint32_t i = 0; i < count; ++i)
        if (ReadStatus st = read_one(lba + i, form, out.data() + static_cast<std::size_t>(i) * size);
            st != ReadStatus::Ok)
            return st;
    return ReadStatus::Ok;
}

}  // namespace qpx::cdrom
