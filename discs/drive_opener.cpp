/*
 * Opens a disc source for a drive letter or a device string, together with the waiter to pause
 * between attempts on it. open_drive looks the letter up in the drive-letter table, sends emulated
 * drives to the pass-through channel, and sends everything else to open_device, which dispatches
 * on the device kind. Physical drives are retried a few times, and images open once. A fault plan
 * opens its plain disc and optional swap disc, then wraps them in a FaultyDiscSource that shares
 * one journal with its waiter. Each entry point clears `out` first and sets the waiter only after
 * the disc has opened.
 */
#include "discs/drive_opener.h"

#include <chrono>

#include "discs/cdio_device_channel.h"
#include "discs/cdio_image_source.h"
#include "discs/drive_kind.h"
#include "discs/fault_plan.h"
#include "discs/faulty_disc_source.h"
#include "discs/mmc_disc_source.h"
#include "discs/pass_through_channel.h"
#include "drives/drive_letters.h"

namespace qpx::cdrom {
namespace {

using namespace std::chrono_literals;

// A drive another program holds may refuse to open for a moment.
constexpr int kDeviceOpenTries = 5;
constexpr auto kDeviceOpenPause = 1s;

// Tries up to kDeviceOpenTries times, pausing between tries but not after the last. `error` keeps
// whatever the last attempt left in it.
std::unique_ptr<DiscSource> open_physical(const std::string& device, Waiter& waiter, std::string& error) {
    for (int attempt = 1;; ++attempt) {
        if (auto channel = CdioDeviceChannel::open(device, error)) return std::make_unique<MmcDiscSource>(std::move(channel));
        if (attempt == kDeviceOpenTries) return nullptr;
        waiter.wait(kDeviceOpenPause);
    }
}

// A plain disc: a physical drive or an image.
std::unique_ptr<DiscSource> open_plain(const std::string& device, Waiter& waiter, std::string& error) {
    switch (kind_of_device(device)) {
    case DriveKind::Physical: return open_physical(device, waiter, error);
    case DriveKind::Image: return CdioImageSource::open(device, error);
    // This refuses a fault plan that names another fault plan or the emulated device as its disc.
    default: error = device + ": not a drive or a disc image"; return nullptr;
    }
}

bool open_fault_plan(const std::string& device, OpenedDrive& out, std::string& error) {
    FaultPlan plan;
    if (!load_fault_plan(device, plan, error)) return false;
    // A named journal must be writable before any disc is opened; an empty journal path skips this
    // test.
    if (!plan.journal.empty() && !FaultJournal::can_write(plan.journal, error)) {
        error = device + ": " + error;
        return false;
    }
    auto journal = std::make_shared<FaultJournal>(plan.journal);
    auto waiter = std::make_unique<JournalWaiter>(journal);
    // The same waiter serves while the disc and the swap disc open, and it then goes to the caller
    // with the source.
    auto disc = open_plain(plan.disc.string(), *waiter, error);
    if (!disc) return false;
    std::unique_ptr<DiscSource> swapped_in;
    // swap_after_accesses stays empty unless the plan names a swap disc.
    Faults faults{plan.unreadable, plan.flaky, plan.not_ready_accesses, std::nullopt};
    if (plan.swap) {
        swapped_in = open_plain(plan.swap->disc.string(), *waiter, error);
        if (!swapped_in) return false;
        faults.swap_after_accesses = plan.swap->after_accesses;
    }
    out.disc = std::make_unique<FaultyDiscSource>(std::move(disc), std::move(faults), std::move(swapped_in), journal);
    out.waiter = std::move(waiter);
    return true;
}

// An emulated drive: the port host answers the same commands as a drive.
bool open_emulated(char letter, OpenedDrive& out, std::string& error) {
    // Created before the retry so its lambda can call it through the raw pointer. That pointer
    // stays valid because ownership passes to `out` only after the channel opens.
    auto waiter = std::make_unique<SleepingWaiter>();
    devices::OpenRetry retry;
    retry.attempts = kDeviceOpenTries;
    retry.interval = std::chrono::duration_cast<std::chrono::milliseconds>(kDeviceOpenPause);
    retry.wait = [w = waiter.get()](std::chrono::milliseconds d) { w->wait(d); };
    auto channel = PassThroughChannel::open(letter, retry, error);
    if (!channel) return false;
    out.disc = std::make_unique<MmcDiscSource>(std::move(channel));
    out.waiter = std::move(waiter);
    return true;
}

}  // namespace

bool open_device(const std::string& device, OpenedDrive& out, std::string& error) {
    // Cleared so a failure never leaves members of an earlier drive in `out`.
    out = OpenedDrive{};
    switch (kind_of_device(device)) {
    case DriveKind::Emulated:
        // An emulated drive needs its letter, which a device string does not carry; open_drive
        // routes it instead.
        error = "an emulated drive is opened by its letter";
        return false;
    case DriveKind::FaultPlan: return open_fault_plan(device, out, error);
    case DriveKind::Physical:
    case DriveKind::Image: {
        auto waiter = std::make_unique<SleepingWaiter>();
        out.disc = open_plain(device, *waiter, error);
        if (!out.disc) return false;
        // The waiter moves into `out` only once the disc has opened.
        out.waiter = std::move(waiter);
        return true;
    }
    case DriveKind::Unknown: break;
    }
    error = "'" + device + "' is not a drive or a disc image this system can read";
    return false;
}

bool open_drive(char letter, OpenedDrive& out, std::string& error) {
    out = OpenedDrive{};
    // A zero result means the character is not a drive letter.
    const char normal = drives::normalise_letter(letter);
    if (!normal) {
        error = "not a drive letter";
        return false;
    }
    auto entry = drives::entry(normal);
    if (!entry) {
        error = std::string(1, normal) + ": no such drive";
        return false;
    }
    if (entry->type != drives::DriveType::CdRom) {
        error = std::string(1, normal) + ": not a CD-ROM drive";
        return false;
    }
    // Only the table entry's device string decides between the emulated path and open_device.
    if (kind_of_device(entry->device) == DriveKind::Emulated) return open_emulated(normal, out, error);
    return open_device(entry->device, out, error);
}

}  // namespace qpx::cdrom
