// Where the port host learns which CD drives the machine has and when one
// comes or goes: udev on a real machine, a stand-in in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qpx::host {

struct CdDriveEvent {
    enum class Kind { added, removed };
    Kind kind = Kind::added;
    std::string device;  // the device node, e.g. /dev/sr0
};

class CdDriveMonitor {
public:
    virtual ~CdDriveMonitor() = default;
    // The CD drives present now, by device node.
    virtual std::vector<std::string> present() = 0;
    // A descriptor that becomes readable when events have arrived.
    virtual int event_fd() const = 0;
    // The events that have arrived, without waiting.
    virtual std::vector<CdDriveEvent> take_events() = 0;
};

// Follows the block devices udev announces as CD drives. Null with the
// reason in `error` when udev cannot be used (no netlink socket allowed, no
// udev library context).
std::unique_ptr<CdDriveMonitor> open_udev_monitor(std::string& error);

}  // namespace qpx::host
