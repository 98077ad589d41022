// Inserting and ejecting containers: the per-drive container list is
// rewritten, then the port host is told to re-read the drive through the
// update request on its SCSI port device. The list keeps a change only when
// the host has taken it; an insert also waits for the drive to open the
// container and puts the old entry back when the drive cannot open it.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "absolute_path.h"
#include "catalogue_store.h"
#include "client/device.h"
#include "opening_wait.h"
#include "qpxdrv.h"
#include "registry/registry.h"
#include "virtual_drives.h"
#include "wire/control.h"
#include "wire/drive_list.h"

namespace qpx::lib {
namespace {

namespace control = wire::control;
constexpr std::size_t kUpdateInputLength = control::kHeaderSize + control::kUpdateDataSent;
constexpr std::size_t kUpdateOutputLength = control::kHeaderSize;  // the header comes back
constexpr const char* kListValue = "ContainerFiles";
// How long an insert waits for the drive to open the container.
constexpr std::chrono::milliseconds kOpeningWait{10000};

// A millisecond count from the environment (for tests), or `fallback`.
std::chrono::milliseconds milliseconds_from_env(const char* name, std::chrono::milliseconds fallback) {
    const char* ms = std::getenv(name);
    if (!ms || !*ms) return fallback;
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    if (!end || *end != '\0' || value < 0 || value > 600000) return fallback;
    return std::chrono::milliseconds(value);
}

// How the devices are opened and how long their answers are waited for.
struct DeviceUse {
    devices::OpenRetry retry;  // 5 tries, 1 second apart
    std::chrono::milliseconds reply_timeout = devices::kDefaultReplyTimeout;

    DeviceUse() {
        retry.interval = milliseconds_from_env("QPX_DEVICE_RETRY_INTERVAL_MS", retry.interval);
        reply_timeout = milliseconds_from_env("QPX_DEVICE_REPLY_TIMEOUT_MS", reply_timeout);
    }
    std::error_code open(const std::string& name, devices::Device& device) const {
        device.set_reply_timeout(reply_timeout);
        return devices::open_device(name, device, retry);
    }
};

enum class UpdateOutcome { accepted, refused, no_host, timed_out };

UpdateOutcome outcome_of(std::error_code ec) {
    return ec == devices::DeviceErrc::timed_out ? UpdateOutcome::timed_out : UpdateOutcome::no_host;
}

std::string device_of_letter(char letter) { return std::string("\\\\.\\") + letter + ":"; }
std::string device_of_port(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }

// The SCSI address of drive k: asked of the device of its letter; a drive
// without a letter (more drives than letters) is found by its number.
std::error_code address_of_drive(int k, const DeviceUse& use, drives::ScsiAddress& out) {
    char letters[32] = {};
    QPXGetDriveLetters(letters, 2);
    if (k < static_cast<int>(std::strlen(letters))) {
        devices::Device device;
        if (std::error_code ec = use.open(device_of_letter(letters[k]), device)) return ec;
        return device.get_address(out);
    }
    const auto address = drive_address(port_host_ports(), k);
    if (!address) return devices::DeviceErrc::no_such_device;
    out = *address;
    return {};
}

// Replaces entry k of the stored list by `text`, in one registry
// transaction; `previous` receives what the entry held. With `expected`,
// only an entry that still holds it is replaced (putting back an old entry
// never undoes another program's newer change).
bool rewrite_entry(int k, const std::string& text, std::string* previous = nullptr,
                   const std::string* expected = nullptr) {
    reg::Transaction tx(reg::Hive::LocalMachine);
    if (tx.status() != reg::kSuccess) return false;
    std::string list;
    if (k < 0 || read_text(kListValue, list) != kReadOk) return false;
    const auto entry = wire::drive_list::entry(list, static_cast<std::size_t>(k));
    if (!entry) return false;
    const std::string old(*entry);
    if (expected && old != *expected) return false;
    if (previous) *previous = old;
    const auto rewritten = wire::drive_list::with_entry(list, static_cast<std::size_t>(k), text);
    if (!rewritten || write_text(kListValue, *rewritten) != kWriteOk) return false;
    return tx.commit() == reg::kSuccess;
}

bool drive_is_mounted(int k) {
    std::string list;
    read_text(kListValue, list);
    return QPXDriveIsMounted(k, list.c_str()) != 0;
}

// Sends the update request for drive k. When the host accepts it, `port`
// stays open and `address` names the drive, for waiting on its opening.
UpdateOutcome send_update(int drive, const DeviceUse& use, devices::Device& port, drives::ScsiAddress& address) {
    if (drive < 0 || QPXGetNTScsiPort() < 0) return UpdateOutcome::no_host;
    if (std::error_code ec = address_of_drive(drive, use, address)) return outcome_of(ec);
    if (std::error_code ec = use.open(device_of_port(address.port), port)) return outcome_of(ec);

    std::uint8_t buffer[kUpdateInputLength] = {};
    control::write_header(buffer, {.signature = control::kSignature,
                                   .code = control::code::update_drive,
                                   .data_length = control::kUpdateDataSent});
    buffer[control::kHeaderSize] = address.path_id;
    buffer[control::kHeaderSize + 1] = address.target;
    buffer[control::kHeaderSize + 2] = drive_is_mounted(drive) ? 1 : 0;

    devices::MiniportResult result;
    if (std::error_code ec = port.miniport_control(std::span<const std::uint8_t>(buffer, kUpdateInputLength),
                                                   std::span<std::uint8_t>(buffer, kUpdateOutputLength), result))
        return outcome_of(ec);
    return result.succeeded() ? UpdateOutcome::accepted : UpdateOutcome::refused;
}

int insert_failure(UpdateOutcome outcome) {
    return outcome == UpdateOutcome::timed_out ? QPX_INSERT_HOST_TIMEOUT : QPX_INSERT_NO_HOST;
}

// Empties entry k and tells the host; puts the entry back when the host did
// not take the change.
UpdateOutcome eject_drive(int drive, const DeviceUse& use) {
    std::string previous;
    if (drive < 0 || !rewrite_entry(drive, "", &previous)) return UpdateOutcome::refused;
    devices::Device port;
    drives::ScsiAddress address;
    const UpdateOutcome outcome = send_update(drive, use, port, address);
    if (outcome != UpdateOutcome::accepted && !previous.empty()) {
        const std::string now_empty;
        rewrite_entry(drive, previous, nullptr, &now_empty);
    }
    return outcome;
}

int insert_container(int drive, const char* typed) {
    if (drive < 0 || !typed) return QPX_INSERT_BAD_PATH;
    const std::string path = absolute_path(typed);
    if (!is_storable_path(path)) return QPX_INSERT_BAD_PATH;
    // Only a regular file that holds a container header is sent to the host.
    char header[QPX_CONTAINER_HEADER_SIZE];
    if (!QPXReadContainerHeader(path.c_str(), header)) return QPX_INSERT_NOT_CONTAINER;

    const DeviceUse use;
    std::string list;
    if (read_text(kListValue, list) != kReadOk || drive < 0 || !wire::drive_list::entry(list, static_cast<std::size_t>(drive)))
        return QPX_INSERT_NO_LIST;
    // A container is in one drive at a time.
    if (const int holder = QPXContainerIsMounted(list.c_str(), path.c_str()); holder >= 0) {
        const UpdateOutcome ejected = eject_drive(holder, use);
        if (ejected == UpdateOutcome::refused && holder == drive) return QPX_INSERT_NO_LIST;
        if (ejected != UpdateOutcome::accepted) return insert_failure(ejected);
    }
    std::string previous;
    if (!rewrite_entry(drive, path, &previous)) return QPX_INSERT_NO_LIST;

    devices::Device port;
    drives::ScsiAddress address;
    const UpdateOutcome outcome = send_update(drive, use, port, address);
    if (outcome != UpdateOutcome::accepted) {
        rewrite_entry(drive, previous, nullptr, &path);
        return insert_failure(outcome);
    }
    const OpeningResult opened =
        wait_for_opening(port, address, milliseconds_from_env("QPX_OPENING_WAIT_MS", kOpeningWait));
    switch (opened) {
        case OpeningResult::opened: return QPX_INSERTED;
        case OpeningResult::still_opening: return QPX_INSERT_PENDING;
        case OpeningResult::cannot_open:
        case OpeningResult::damaged: break;
    }
    // The drive cannot serve it: it gets its old entry back.
    if (rewrite_entry(drive, previous, nullptr, &path)) {
        devices::Device again;
        send_update(drive, use, again, address);
    }
    return opened == OpeningResult::damaged ? QPX_INSERT_DAMAGED : QPX_INSERT_CANNOT_OPEN;
}

}  // namespace
}  // namespace qpx::lib

using namespace qpx::lib;
using namespace qpx;

extern "C" {

int QPXUpdateDriver(int drive) {
    devices::Device port;
    drives::ScsiAddress address;
    return send_update(drive, DeviceUse(), port, address) == UpdateOutcome::accepted ? 1 : 0;
}

int QPXEject(int drive) { return eject_drive(drive, DeviceUse()) == UpdateOutcome::accepted ? 1 : 0; }

int QPXInsertContainer(int drive, const char* path) { return insert_container(drive, path); }

int QPXInsert(int drive, const char* path) {
    const int result = insert_container(drive, path);
    return result == QPX_INSERTED || result == QPX_INSERT_PENDING ? 1 : 0;
}

}  // extern "C"
