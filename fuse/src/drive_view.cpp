/*
 * Serves the view's file system over the drive sessions. attributes, list and open find the
 * drive's session and ask it for the disc now in the drive, through medium_of, which also settles
 * the page cache. open captures that disc's generation, layout, size and, for image.cue, its text
 * in an OpenFile. read serves image.cue from that text and the sector files through read_sectors,
 * which passes the captured generation to the session, so reads fail once the disc is gone.
 * image.bin is read in runs, with zeros where a data track ends before the next track.
 */
#include "drive_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cue_sheet.h"

namespace qpx::fuse_view {
namespace {

// Sectors of image.bin that the drive does not read: the ends of data tracks
// that stop before the next track. The file holds zeros there.
struct SectorRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool unread = false;
};

// Returns the run that starts at `sector` and ends at `last` or at the next change between read
// and unread sectors. Example: a track at 100 of 50 sectors, 40 readable, end() 150: gap is 140.
// Sector 145 with last 160 gives {145, 5, true}; sector 120 gives {120, 20, false}, because the
// gap shortens run_end to 140.
SectorRun run_at(const DiscLayout& layout, std::uint32_t sector, std::uint32_t last) {
    std::uint32_t run_end = last + 1;
    for (const auto& t : layout.tracks) {
        // Only data tracks that end early leave unread sectors.
        if (t.audio || t.readable == t.sectors) continue;
        const std::uint32_t gap = t.start + t.readable;
        if (sector >= gap && sector < t.end()) return {sector, std::min(t.end(), run_end) - sector, true};
        // A gap still ahead stops the read run there, so the next call starts the zero run.
        if (gap > sector) run_end = std::min(run_end, gap);
    }
    return {sector, run_end - sector, false};
}

}  // namespace

bool disc_has_file(const DiscLayout& layout, ViewFile file) {
    // image.cue and image.bin exist for any disc.
    return file != ViewFile::data_iso || layout.data_track() != nullptr;
}

std::uint64_t file_size(const DiscLayout& layout, ViewFile file) {
    switch (file) {
        case ViewFile::data_iso: return layout.data_iso_bytes();
        case ViewFile::image_cue: return cue_sheet(layout, kImageBinName).size();
        case ViewFile::image_bin: return layout.image_bin_bytes();
    }
    // Reached only for a value outside the enum.
    return 0;
}

DriveView::DriveView(DriveCatalogue& drives) : drives_(drives) {
    // Pages cached for a disc are dropped when the session reports that disc gone.
    drives_.on_medium_gone([this](char letter, std::uint64_t generation) { cache_.medium_gone(letter, generation); });
}

void DriveView::start_caching(PageCacheKeeper::Invalidate invalidate) {
    // The cache learns a drive's current generation, or 0 when there is no session or no disc.
    cache_.start(std::move(invalidate), [this](char letter) -> std::uint64_t {
        DriveSession* session = drives_.session(letter);
        MediumView medium;
        return session && session->current(medium) == 0 ? medium.generation : 0;
    });
}

int DriveView::medium_of(const ViewPath& path, DriveSession*& session, MediumView& medium) {
    session = drives_.session(path.letter);
    if (!session) return -ENOENT;
    const int r = session->current(medium);
    // A disc found gone on the way has its pages dropped before the answer.
    cache_.settle();
    return r;
}

int DriveView::attributes(std::string_view text, EntryAttributes& out) {
    const auto path = parse_view_path(text);
    if (!path) return -ENOENT;
    out = EntryAttributes{};
    // The root and drive folders carry the view's start time; files carry the time their disc was
    // first seen.
    out.modified = started_;
    if (path->kind == ViewPath::Kind::root) {
        out.directory = true;
        return 0;
    }
    if (path->kind == ViewPath::Kind::drive) {
        out.directory = true;
        // A drive folder exists whenever the catalogue lists the letter, with or without a disc.
        return drives_.letters().find(path->letter) == std::string::npos ? -ENOENT : 0;
    }
    DriveSession* session = nullptr;
    MediumView medium;
    // ENOMEDIUM and EIO from the session pass through unchanged.
    if (const int r = medium_of(*path, session, medium)) return r;
    if (!disc_has_file(*medium.layout, path->file)) return -ENOENT;
    out.size = file_size(*medium.layout, path->file);
    out.modified = medium.seen;
    return 0;
}

int DriveView::list(std::string_view text, std::vector<std::string>& names) {
    const auto path = parse_view_path(text);
    if (!path) return -ENOENT;
    names.clear();
    if (path->kind == ViewPath::Kind::root) {
        for (char letter : drives_.letters()) names.emplace_back(1, letter);
        return 0;
    }
    if (path->kind == ViewPath::Kind::file) return -ENOTDIR;
    DriveSession* session = nullptr;
    MediumView medium;
    if (const int r = medium_of(*path, session, medium)) return r;
    // A disc without a data track lists no data.iso.
    for (ViewFile f : kViewFiles)
        if (disc_has_file(*medium.layout, f)) names.emplace_back(file_name(f));
    return 0;
}

int DriveView::open(std::string_view text, std::unique_ptr<OpenFile>& out) {
    const auto path = parse_view_path(text);
    if (!path) return -ENOENT;
    if (path->kind != ViewPath::Kind::file) return -EISDIR;
    DriveSession* session = nullptr;
    MediumView medium;
    if (const int r = medium_of(*path, session, medium)) return r;
    if (!disc_has_file(*medium.layout, path->file)) return -ENOENT;
    auto file = std::make_unique<OpenFile>();
    file->session = session;
    file->file = path->file;
    // Reads carry this generation, so they fail once the disc is replaced or ejected.
    file->generation = medium.generation;
    file->layout = medium.layout;
    // The cue text is built once, so its size and its reads agree for the whole opening.
    if (path->file == ViewFile::image_cue) file->text = cue_sheet(*medium.layout, kImageBinName);
    file->size = file_size(*medium.layout, path->file);
    file->cache = cache_.opened(path->letter, path->file, medium.generation);
    out = std::move(file);
    return 0;
}

void DriveView::release(const OpenFile& file) { cache_.closed(file.session->letter(), file.file, file.generation); }

long DriveView::read(const OpenFile& file, std::span<std::uint8_t> out, std::uint64_t offset) {
    if (offset >= file.size || out.empty()) return 0;
    // Clamps the read to the bytes left in the file.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), file.size - offset));
    out = out.first(length);
    switch (file.file) {
        case ViewFile::image_cue:
            std::memcpy(out.data(), file.text.data() + offset, length);
            return static_cast<long>(length);
        case ViewFile::data_iso: return read_sectors(file, out, offset, cdrom::kUserDataSize);
        case ViewFile::image_bin: return read_sectors(file, out, offset, cdrom::kRawSectorSize);
    }
    return -EIO;
}

// Reads whole sectors straight into `out` when the range is aligned to
// them, else through a buffer of the sectors it touches.
long DriveView::read_sectors(const OpenFile& file, std::span<std::uint8_t> out, std::uint64_t offset,
                             std::size_t sector_size) {
    DriveSession* session = file.session;
    // Example: sectors of 2048, offset 3000, 5000 bytes: first 1, last 3, skip 952, not aligned,
    // so three sectors (6144 bytes) are read into the buffer.
    const auto first = static_cast<std::uint32_t>(offset / sector_size);
    const auto last = static_cast<std::uint32_t>((offset + out.size() - 1) / sector_size);
    const std::size_t skip = static_cast<std::size_t>(offset % sector_size);
    const bool aligned = skip == 0 && out.size() % sector_size == 0;
    std::vector<std::uint8_t> buffer;
    std::span<std::uint8_t> sectors = out;
    if (!aligned) {
        buffer.resize(std::size_t{last - first + 1} * sector_size);
        sectors = buffer;
    }

    if (file.file == ViewFile::data_iso) {
        // data.iso sector 0 is the data track's first LBA. open refuses data.iso when this layout
        // has no data track.
        const std::uint32_t start = file.layout->data_track()->start;
        if (const int r = session->read(file.generation, start + first, last - first + 1, cdrom::SectorForm::UserData,
                                        sectors))
            return r;
    } else {
        // image.bin sector numbers are LBAs.
        for (std::uint32_t s = first; s <= last;) {
            const SectorRun run = run_at(*file.layout, s, last);
            auto part = sectors.subspan(std::size_t{s - first} * sector_size, std::size_t{run.count} * sector_size);
            // Unread sectors are filled with zeros without asking the drive.
            if (run.unread)
                std::fill(part.begin(), part.end(), std::uint8_t{0});
            else if (const int r = session->read(file.generation, s, run.count, cdrom::SectorForm::RawData, part))
                return r;
            s += run.count;
        }
    }
    // Copies just the requested bytes out of the whole sectors.
    if (!aligned) std::memcpy(out.data(), buffer.data() + skip, out.size());
    return static_cast<long>(out.size());
}

}  // namespace qpx::fuse_view
