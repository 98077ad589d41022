// Physical CD drives get drive letters while the port host runs, as
// `qpxdisc scan` gives them: the drives present at start, then each drive
// that comes (a letter from D: on) or goes (its letter is taken back). A
// drive that comes back gets the letter it had when that letter is still
// free. Letters stay in the table when the host ends, as the command leaves
// them; the next start takes back those of drives gone meanwhile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cd_drive_monitor.h"
#include "client/unique_fd.h"

namespace qpx::host {

class DriveWatcher {
public:
    // Without a monitor the drives libcdio finds are scanned once at start
    // and not followed.
    explicit DriveWatcher(std::unique_ptr<CdDriveMonitor> monitor);
    ~DriveWatcher();
    DriveWatcher(const DriveWatcher&) = delete;
    DriveWatcher& operator=(const DriveWatcher&) = delete;

    // Gives the drives present now their letters and, with a monitor, starts
    // following events on a thread of its own. Throws std::system_error when
    // that thread or its stop signal cannot be made.
    void start();
    // Ends the following; letters stay.
    void stop();

    // Takes in events (the watcher's thread does; tests may call it).
    void apply(const std::vector<CdDriveEvent>& events);

private:
    void register_present();
    void follow();

    std::unique_ptr<CdDriveMonitor> monitor_;
    std::mutex mutex_;
    std::set<std::string> present_;
    std::map<std::string, char> letters_;  // the last letter of each drive seen
    devices::UniqueFd stop_fd_;
    std::thread thread_;
};

// The watcher the host runs: over the monitor `open` gives (udev's), or,
// when there is none, a single scan, with the reason in the log.
using CdDriveMonitorOpener = std::function<std::unique_ptr<CdDriveMonitor>(std::string& error)>;
std::unique_ptr<DriveWatcher> watch_physical_drives(const CdDriveMonitorOpener& open = open_udev_monitor);

}  // namespace qpx::host
