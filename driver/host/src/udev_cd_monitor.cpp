/*
 * Finds CD drives through libudev and follows them coming and going. open_udev_monitor builds a
 * udev context and a netlink monitor filtered to whole block disks and hands both to
 * UdevCdMonitor, which owns them. present() enumerates the block devices there now, and
 * take_events() drains the pending add and remove events; both filter with is_cd_drive and report
 * device nodes. A caller polls event_fd() and calls take_events() once it is readable.
 */
#include <libudev.h>

#include <cerrno>
#include <cstring>

#include "cd_drive_monitor.h"

namespace qpx::host {
namespace {

// One overload per libudev type lets UdevPtr release each object with its own unref.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A whole-disk block device that is a CD drive. Without a running udev
// daemon the ID_CDROM property is missing; the kernel's sr name tells then.
bool is_cd_drive(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    // Partitions and other device types are left out; only whole disks count.
    if (!type || std::strcmp(type, "disk") != 0) return false;
    const char* cdrom = udev_device_get_property_value(device, "ID_CDROM");
    if (cdrom && std::strcmp(cdrom, "1") == 0) return true;
    const char* name = udev_device_get_sysname(device);
    // For example, a device named sr0 counts as a CD drive.
    return name && std::strncmp(name, "sr", 2) == 0;
}

class UdevCdMonitor final : public CdDriveMonitor {
public:
    UdevCdMonitor(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : udev_(std::move(context)), monitor_(std::move(monitor)) {}

    std::vector<std::string> present() override {
        std::vector<std::string> out;
        UdevPtr<udev_enumerate> list(udev_enumerate_new(udev_.get()));
        // When no enumerator can be made, the result is an empty list and not an error.
        if (!list) return out;
        udev_enumerate_add_match_subsystem(list.get(), "block");
        udev_enumerate_scan_devices(list.get());
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
            UdevPtr<udev_device> device(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
            // A device that vanished between the scan and the lookup yields null and is skipped.
            if (!device || !is_cd_drive(device.get())) continue;
            // A device without a device node is left out.
            if (const char* node = udev_device_get_devnode(device.get())) out.emplace_back(node);
        }
        return out;
    }

    int event_fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    std::vector<CdDriveEvent> take_events() override {
        std::vector<CdDriveEvent> out;
        // The monitor's socket does not block: this ends when it is empty.
        while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
            const char* action = udev_device_get_action(device.get());
            const char* node = udev_device_get_devnode(device.get());
            // Events that are not about a CD drive with a node are dropped, as are actions other
            // than add and remove.
            if (!action || !node || !is_cd_drive(device.get())) continue;
            if (std::strcmp(action, "add") == 0)
                out.push_back({CdDriveEvent::Kind::added, node});
            else if (std::strcmp(action, "remove") == 0)
                out.push_back({CdDriveEvent::Kind::removed, node});
        }
        return out;
    }

private:
    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
};

std::string reason(const char* what) {
    // errno is saved first, because building the strings may change it; when it is zero, only
    // `what` is returned.
    const int saved = errno;
    return std::string(what) + (saved ? std::string(": ") + std::strerror(saved) : std::string());
}

}  // namespace

std::unique_ptr<CdDriveMonitor> open_udev_monitor(std::string& error) {
    // Cleared so that a failure which does not set errno gives no unrelated error text.
    errno = 0;
    UdevPtr<udev> context(udev_new());
    if (!context) {
        error = reason("no udev context");
        return nullptr;
    }
    // The "udev" source delivers events after udev's rules have run on them, with the properties
    // those rules add.
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) {
        error = reason("the udev monitor cannot be opened");
        return nullptr;
    }
    // The filter holds back all but block disks, and nothing arrives until receiving is enabled.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", "disk") < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        error = reason("the udev monitor cannot receive events");
        return nullptr;
    }
    return std::make_unique<UdevCdMonitor>(std::move(context), std::move(monitor));
}

}  // namespace qpx::host
