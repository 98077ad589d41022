#include "drive_session.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "discs/mmc_disc_source.h"
#include "discs/sector_layout.h"
#include "drive_commands.h"
#include "local_medium.h"
#include "qpx/driver/srb_status.h"

namespace qpx::fuse_view {
namespace {

using cdrom::ReadStatus;
using cdrom::SectorForm;
using Clock = std::chrono::steady_clock;

constexpr auto kOpeningPoll = std::chrono::milliseconds(10);
// Byte 15 of a raw data sector: its mode.
constexpr std::size_t kModeByte = 15;

// A read of a sector the disc does not hold: the drive ends it short without
// an error (NO SENSE) or finds the address out of range. Unreadable stored
// data answers MEDIUM ERROR instead.
bool beyond_held_sectors(const cdrom::ScsiOutcome& o) {
    if (!o.delivered || o.scsi_status != driver::kScsiCheckCondition) return false;
    return o.sense_key == driver::sense::kNoSense || cdrom::read_status_of(o) == ReadStatus::OutOfRange;
}

std::string sense_text(const cdrom::ScsiOutcome& o) {
    char text[48];
    std::snprintf(text, sizeof text, "status %u, sense %X/%02X/%02X", o.scsi_status, o.sense_key, o.asc, o.ascq);
    return text;
}

}  // namespace

int DriveSession::current(MediumView& out) {
    // The count before the question: a write after it must be seen next time.
    const std::uint64_t changes = hooks_.changes ? hooks_.changes() : 0;
    std::lock_guard lock(mutex_);
    const int r = current_locked(out);
    if (r == 0) {
        checked_changes_ = changes;
        checked_at_ = Clock::now();
    }
    return r;
}

DriveSession::Check DriveSession::classify(const cdrom::ScsiOutcome& outcome, const char* what) {
    if (outcome.good()) return Check::ready;
    if (!outcome.delivered) {
        drop_connection(std::string(what) + ": the port host did not answer");
        return Check::lost;
    }
    switch (cdrom::read_status_of(outcome)) {
        case ReadStatus::MediumChanged: return Check::changed;
        case ReadStatus::NotReady: return Check::no_medium;
        default: return Check::failed;
    }
}

int DriveSession::current_locked(MediumView& out) {
    const auto deadline = Clock::now() + hooks_.opening_wait;
    bool reconnected = false;
    for (;;) {
        if (!channel_) {
            std::string error;
            channel_ = hooks_.connect ? hooks_.connect(error) : nullptr;
            if (!channel_) {
                forget_medium();
                if (hooks_.report) hooks_.report(error);
                return -EIO;
            }
        }
        const cdrom::ScsiOutcome outcome = test_unit_ready(*channel_);
        switch (classify(outcome, "TEST UNIT READY")) {
            case Check::ready:
                if (!medium_.layout) {
                    const int loaded = load_layout();
                    if (loaded < 0) return loaded;
                    if (loaded > 0) break;  // the disc changed meanwhile: check again
                }
                out = medium_;
                return 0;
            case Check::changed: forget_medium(); break;
            case Check::lost:
                // A port host that was restarted answers on a new connection.
                forget_medium();
                if (reconnected) return -EIO;
                reconnected = true;
                break;
            case Check::no_medium:
                forget_medium();
                if (!hooks_.expects_medium || !hooks_.expects_medium() || Clock::now() >= deadline)
                    return -ENOMEDIUM;
                std::this_thread::sleep_for(kOpeningPoll);
                break;
            case Check::failed:
                forget_medium();
                if (hooks_.report) hooks_.report(std::string(1, letter_) + ": the drive is not ready (" + sense_text(outcome) + ")");
                return -EIO;
        }
        if (Clock::now() >= deadline + hooks_.opening_wait) return -EIO;  // a drive that keeps changing
    }
}

// 0 when the layout is loaded, 1 when the disc changed meanwhile, or a
// negative errno.
int DriveSession::load_layout() {
    cdrom::Toc toc;
    bool parsed = false;
    const cdrom::ScsiOutcome outcome = read_toc(*channel_, toc, parsed);
    switch (classify(outcome, "READ TOC")) {
        case Check::ready: break;
        case Check::changed:
        case Check::no_medium: return 1;
        case Check::lost: return -EIO;
        case Check::failed:
            if (hooks_.report) hooks_.report(std::string(1, letter_) + ": READ TOC failed (" + sense_text(outcome) + ")");
            return -EIO;
    }
    auto layout = parsed ? layout_of(toc) : std::nullopt;
    if (!layout) {
        if (hooks_.report) hooks_.report(std::string(1, letter_) + ": the drive's table of contents names no usable track");
        return -EIO;
    }
    if (const int measured = measure_data_track(*layout)) return measured;
    std::shared_ptr<const container::Container> local;
    if (hooks_.open_medium && layout->data_track()) local = hooks_.open_medium();
    if (local) {
        bool same = false;
        if (const int m = matches_drive(*layout, *local, same)) return m;
        if (!same) local.reset();
    }
    medium_.layout = std::make_shared<const DiscLayout>(std::move(*layout));
    medium_.generation = next_generation_++;
    medium_.seen = std::chrono::system_clock::now();
    medium_.local = std::move(local);
    return 0;
}

// The drive list may already name the next container while the drive still
// holds the last one, or name a file replaced since the drive opened it: the
// container is used only when sectors of the data track (the volume
// descriptor's and the last) read the same from it as from the drive,
// failures included.
int DriveSession::matches_drive(const DiscLayout& layout, const container::Container& medium, bool& same) {
    same = false;
    const TrackExtent* track = layout.data_track();
    if (!track || track->readable == 0) return 0;
    constexpr std::uint32_t kVolumeDescriptor = 16;
    const std::uint32_t samples[] = {track->start + std::min(kVolumeDescriptor, track->readable - 1),
                                     track->start + track->readable - 1};
    std::vector<std::uint8_t> from_drive(cdrom::kUserDataSize), from_here(cdrom::kUserDataSize);
    for (const std::uint32_t lba : samples) {
        const cdrom::ScsiOutcome outcome = read_sectors(*channel_, lba, 1, SectorForm::UserData, from_drive);
        const Check check = classify(outcome, "comparing the container with the drive");
        if (check == Check::changed || check == Check::no_medium) return 1;
        if (check == Check::lost) return -EIO;
        const bool drive_read = check == Check::ready;
        const bool here_read = !read_user_sectors(medium, lba, 1, from_here);
        if (drive_read != here_read || (drive_read && from_drive != from_here)) return 0;
    }
    same = true;
    return 0;
}

// A data track may hold fewer sectors than the gap to the next track: find
// where the sectors the drive holds end (one read when the whole track
// reads), and the mode of its raw sectors (mode 1 when the drive cannot read
// them raw). Damaged sectors are held all the same: they fail when read.
// 0, 1 when the disc changed meanwhile, or a negative errno.
int DriveSession::measure_data_track(DiscLayout& layout) {
    auto track = std::find_if(layout.tracks.begin(), layout.tracks.end(), [](const auto& t) { return !t.audio; });
    if (track == layout.tracks.end()) return 0;
    std::vector<std::uint8_t> sector(cdrom::kRawSectorSize);
    Check check = Check::ready;
    // Whether the drive holds the sector; `check` says when the probe could not tell.
    auto holds = [&](std::uint32_t lba) {
        const cdrom::ScsiOutcome outcome = read_sectors(*channel_, lba, 1, SectorForm::UserData, sector);
        if (outcome.good()) return true;
        if (beyond_held_sectors(outcome)) return false;
        check = classify(outcome, "measuring the data track");
        if (check == Check::failed) check = Check::ready;  // a damaged sector is held
        return true;
    };
    if (!holds(track->start + track->sectors - 1)) {
        std::uint32_t good = 0, bad = track->sectors;  // sector counts: `good` held, `bad` not
        while (check == Check::ready && bad - good > 1) {
            const std::uint32_t mid = good + (bad - good) / 2;
            (holds(track->start + mid - 1) ? good : bad) = mid;
        }
        track->readable = good;
    }
    if (check == Check::ready) {
        const cdrom::ScsiOutcome outcome = read_sectors(*channel_, track->start, 1, SectorForm::RawData, sector);
        if (outcome.good() && cdrom::has_sync_pattern(sector) && (sector[kModeByte] == 1 || sector[kModeByte] == 2))
            track->data_mode = sector[kModeByte];
        else if (!outcome.delivered || cdrom::read_status_of(outcome) == ReadStatus::MediumChanged ||
                 cdrom::read_status_of(outcome) == ReadStatus::NotReady)
            check = classify(outcome, "measuring the data track");
    }
    switch (check) {
        case Check::ready: return 0;
        case Check::changed:
        case Check::no_medium: return 1;
        default: return -EIO;
    }
}

int DriveSession::local_medium_for(std::uint64_t generation, std::shared_ptr<const container::Container>& out) {
    const std::uint64_t changes = hooks_.changes ? hooks_.changes() : 0;
    std::lock_guard lock(mutex_);
    if (medium_.layout && generation == medium_.generation &&
        (changes != checked_changes_ || Clock::now() - checked_at_ >= hooks_.recheck)) {
        MediumView now;
        if (const int r = current_locked(now)) return r;
        checked_changes_ = changes;
        checked_at_ = Clock::now();
    }
    if (!medium_.layout || generation != medium_.generation) return error_for_stale_file();
    out = medium_.local;
    return 0;
}

int DriveSession::read_local(const container::Container& medium, std::uint32_t lba, std::uint32_t count,
                             std::span<std::uint8_t> out) {
    const std::error_code ec = read_user_sectors(medium, lba, count, out);
    if (!ec) return 0;
    if (hooks_.report)
        hooks_.report(std::string(1, letter_) + ": reading sectors " + std::to_string(lba) + ".." +
                      std::to_string(lba + count - 1) + " of " + medium.path().string() + " failed (" +
                      ec.message() + ")");
    return -EIO;
}

int DriveSession::read(std::uint64_t generation, std::uint32_t lba, std::uint32_t count, SectorForm form,
                       std::span<std::uint8_t> out) {
    if (form == SectorForm::UserData && hooks_.open_medium) {
        std::shared_ptr<const container::Container> local;
        if (const int r = local_medium_for(generation, local)) return r;
        if (local) return read_local(*local, lba, count, out);
    }
    std::lock_guard lock(mutex_);
    if (!medium_.layout || generation != medium_.generation) return error_for_stale_file();
    const std::size_t size = cdrom::sector_size(form);
    const std::uint32_t per_command = sectors_per_command(form);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min(per_command, count - done);
        const cdrom::ScsiOutcome outcome =
            read_sectors(*channel_, lba + done, n, form, out.subspan(std::size_t{done} * size));
        switch (classify(outcome, "read")) {
            case Check::ready: break;
            case Check::changed:
            case Check::no_medium: forget_medium(); return error_for_stale_file();
            case Check::lost: forget_medium(); return -EIO;
            case Check::failed:
                if (hooks_.report)
                    hooks_.report(std::string(1, letter_) + ": reading sectors " + std::to_string(lba + done) + ".." +
                                  std::to_string(lba + done + n - 1) + " failed (" + sense_text(outcome) + ")");
                return -EIO;
        }
        done += n;
    }
    return 0;
}

int DriveSession::error_for_stale_file() {
    MediumView now;
    return current_locked(now) == -ENOMEDIUM ? -ENOMEDIUM : -EIO;
}

void DriveSession::forget_medium() {
    const std::uint64_t gone = medium_.generation;
    medium_ = MediumView{};
    if (gone != 0 && hooks_.medium_gone) hooks_.medium_gone(letter_, gone);
}

void DriveSession::drop_connection(const std::string& why) {
    channel_.reset();
    if (hooks_.report) hooks_.report(std::string(1, letter_) + ": " + why);
}

}  // namespace qpx::fuse_view
