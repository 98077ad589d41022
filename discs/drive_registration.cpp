/*
 * Keeps the CD-ROM entries of the drive-letter table: it attaches images to letters, detaches
 * them, and reconciles the physical drives libcdio finds with the letters already given.
 * attach_image checks that the file exists and is an image or fault plan, and that it opens. A
 * plain image must also have a readable table of contents with few enough tracks before a letter
 * is chosen. register_physical_drives first withdraws the letters of physical drives no longer
 * present, then letters the new devices, preferring a requested letter. Device strings are
 * compared as absolute, resolved paths, so one file or drive is recognised under different
 * spellings.
 */
#include "discs/drive_registration.h"

#include <cdio/cdio.h>

#include <algorithm>
#include <set>

#include "discs/cdio_quiet.h"
#include "discs/drive_kind.h"
#include "discs/drive_opener.h"
#include "qpx/container/format.h"

namespace qpx::cdrom {
namespace fs = std::filesystem;

namespace {

std::string letter_name(char letter) { return std::string(1, letter) + ":"; }

bool publish_cdrom(char letter, const std::string& device, std::string& error) {
    drives::DriveEntry entry;
    entry.letter = letter;
    entry.type = drives::DriveType::CdRom;
    entry.device = device;
    if (drives::publish(entry) != reg::kSuccess) {
        error = "the drive-letter table cannot be written";
        return false;
    }
    return true;
}

}  // namespace

// Returns copies of every CD-ROM entry, in the order all_entries gives them.
std::vector<drives::DriveEntry> cdrom_drives() {
    std::vector<drives::DriveEntry> out;
    for (auto& e : drives::all_entries())
        if (e.type == drives::DriveType::CdRom) out.push_back(std::move(e));
    return out;
}

bool attach_image(const fs::path& image, std::optional<char> letter, char& attached, std::string& error) {
    std::error_code ec;
    // If resolving the path fails, the default file_status has no type, and the exists test below
    // refuses it.
    const fs::path absolute = fs::weakly_canonical(fs::absolute(image, ec), ec);
    const fs::file_status status = ec ? fs::file_status() : fs::status(absolute, ec);
    if (!fs::exists(status)) {
        error = image.string() + ": no such image file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = image.string() + ": not a regular file";
        return false;
    }
    const std::string device = absolute.string();
    const DriveKind kind = kind_of_device(device);
    if (kind != DriveKind::Image && kind != DriveKind::FaultPlan) {
        error = device + ": not a disc image (expected .cue, .toc, .nrg or a fault plan)";
        return false;
    }
    // The letter goes only to an image that can be read.
    OpenedDrive drive;
    Toc toc;
    if (!open_device(device, drive, error)) return false;
    // Only plain images must answer read_toc here; fault plans skip this test.
    if (kind == DriveKind::Image && drive.disc->read_toc(toc) != ReadStatus::Ok) {
        error = device + ": the table of contents cannot be read";
        return false;
    }
    // The library's TOC calls and the containers hold one record per track.
    if (kind == DriveKind::Image && toc.last_track - toc.first_track + 1 > int{container::kTrackNodeCount}) {
        error = device + ": the disc has " + std::to_string(toc.last_track - toc.first_track + 1) +
                " tracks; the library's track tables hold at most " + std::to_string(container::kTrackNodeCount);
        return false;
    }
    // Compared with the resolved path, so an image already attached under another spelling is
    // caught.
    for (const auto& e : cdrom_drives()) {
        if (e.device == device) {
            error = device + " is attached already as " + letter_name(e.letter);
            return false;
        }
    }
    char chosen;
    // A requested letter must be free; it is never taken from another entry.
    if (letter) {
        chosen = drives::normalise_letter(*letter);
        if (!chosen) {
            error = std::string("'") + *letter + "' is not a drive letter";
            return false;
        }
        if (auto taken = drives::entry(chosen)) {
            error = letter_name(chosen) + " is in use" + (taken->device.empty() ? "" : " by " + taken->device);
            return false;
        }
    } else {
        // With no request, the first free letter from kFirstDiscLetter on is used.
        auto free = drives::first_free_letter(kFirstDiscLetter);
        if (!free) {
            error = "no drive letter is free";
            return false;
        }
        chosen = *free;
    }
    if (!publish_cdrom(chosen, device, error)) return false;
    attached = chosen;
    return true;
}

bool detach_drive(char letter, std::string& error) {
    const char normal = drives::normalise_letter(letter);
    if (!normal) {
        error = std::string("'") + letter + "' is not a drive letter";
        return false;
    }
    auto entry = drives::entry(normal);
    if (!entry || entry->type != drives::DriveType::CdRom) {
        error = letter_name(normal) + " is no CD-ROM drive";
        return false;
    }
    // Letters of emulated drives belong to the port host and are left to it.
    if (kind_of_device(entry->device) == DriveKind::Emulated) {
        error = letter_name(normal) + " is an emulated drive of the port host; eject its container instead";
        return false;
    }
    if (drives::withdraw(normal) != reg::kSuccess) {
        error = "the drive-letter table cannot be written";
        return false;
    }
    return true;
}

ScanResult register_physical_drives(const std::vector<std::string>& devices,
                                    const std::map<std::string, char>& preferred) {
    ScanResult result;
    const std::set<std::string> present(devices.begin(), devices.end());
    std::set<std::string> lettered;
    for (const auto& e : cdrom_drives()) {
        // Only physical entries are reconciled; images and emulated drives keep their letters.
        if (kind_of_device(e.device) != DriveKind::Physical) continue;
        // A drive on a SCSI port was lettered by that port's driver, which
        // alone takes its letter back.
        if (present.count(e.device) || e.scsi) {
            lettered.insert(e.device);
        } else if (drives::withdraw(e.letter) == reg::kSuccess) {
            result.removed.push_back(e);
        }
    }
    for (const std::string& device : devices) {
        // Devices that already hold a letter are skipped, and so is a repeated device once it has
        // been lettered.
        if (lettered.count(device)) continue;
        std::optional<char> free;
        if (auto wanted = preferred.find(device); wanted != preferred.end()) {
            const char letter = drives::normalise_letter(wanted->second);
            // A preferred letter is used only if it is a letter and currently free; otherwise the
            // first free letter is tried.
            if (letter && !drives::entry(letter)) free = letter;
        }
        if (!free) free = drives::first_free_letter(kFirstDiscLetter);
        std::string error;
        if (!free || !publish_cdrom(*free, device, error)) {
            // A device that gets no letter is reported, and the scan goes on with the rest.
            result.without_letter.push_back(device);
            continue;
        }
        lettered.insert(device);
        // The entry is read back from the table after it is published.
        result.added.push_back(*drives::entry(*free));
    }
    return result;
}

std::vector<std::string> physical_drive_devices() {
    // Installed before libcdio probes for devices, so the probing prints nothing.
    quiet_libcdio();
    std::vector<std::string> out;
    char** list = cdio_get_devices(DRIVER_LINUX);
    if (!list) return out;
    for (char** p = list; *p; ++p) {
        std::error_code ec;
        // Each name is resolved through symlinks so two names of one drive give one device. Names
        // that cannot be resolved are kept as given.
        fs::path resolved = fs::canonical(*p, ec);
        std::string device = ec ? std::string(*p) : resolved.string();
        if (std::find(out.begin(), out.end(), device) == out.end()) out.push_back(device);
    }
    // libcdio's list is freed with its own call once the names have been copied.
    cdio_free_device_list(list);
    return out;
}

}  // namespace qpx::cdrom
