/*
 * Keeps the set of present CD drive devices and gives them letters through
 * register_physical_drives. start() fills the set from the monitor, or from a single scan when
 * there is none, registers it, and with a monitor starts follow() on a thread. follow() polls the
 * monitor's event descriptor and an eventfd that stop() writes to; each batch of events goes
 * through apply(), which edits the set under the mutex and registers again only when the set
 * changed. letters_ remembers each device's last letter across registrations and is passed back in
 * each time.
 */
#include "drive_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "discs/drive_registration.h"
#include "log.h"

namespace qpx::host {

DriveWatcher::DriveWatcher(std::unique_ptr<CdDriveMonitor> monitor) : monitor_(std::move(monitor)) {}

DriveWatcher::~DriveWatcher() { stop(); }

void DriveWatcher::start() {
    {
        std::lock_guard lock(mutex_);
        const std::vector<std::string> now = monitor_ ? monitor_->present() : cdrom::physical_drive_devices();
        present_ = std::set<std::string>(now.begin(), now.end());
    }
    register_present();
    if (!monitor_) return;
    // The stop signal is made only when a thread will follow events; without a monitor stop()
    // finds no joinable thread and returns.
    stop_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_fd_.valid()) throw std::system_error(errno, std::generic_category(), "drive watcher stop signal");
    thread_ = std::thread([this] { follow(); });
}

void DriveWatcher::stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which ends follow()'s poll; the result is ignored.
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_.get(), &one, sizeof one);
    thread_.join();
}

void DriveWatcher::apply(const std::vector<CdDriveEvent>& events) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (const CdDriveEvent& e : events) {
            if (e.kind == CdDriveEvent::Kind::added)
                changed = present_.insert(e.device).second || changed;
            else
                changed = present_.erase(e.device) > 0 || changed;
        }
    }
    // Called after the lock is released: register_present takes the same non-recursive mutex.
    if (changed) register_present();
}

void DriveWatcher::register_present() {
    std::lock_guard lock(mutex_);
    const std::vector<std::string> devices(present_.begin(), present_.end());
    const cdrom::ScanResult result = cdrom::register_physical_drives(devices, letters_);
    for (const auto& e : result.added) {
        // Removed drives keep their entry here, so a drive that returns can be offered the letter
        // it had.
        letters_[e.device] = e.letter;
        log_info(std::string("CD drive ") + e.device + " is " + e.letter + ":");
    }
    for (const auto& e : result.removed) log_info(std::string("CD drive ") + e.device + " is gone; " + e.letter + ": is free");
    for (const auto& d : result.without_letter) log_warning("no free drive letter for the CD drive " + d);
}

void DriveWatcher::follow() {
    pollfd fds[2] = {{monitor_->event_fd(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log_error(std::string("the CD drive watcher stops: ") + std::strerror(errno));
            return;
        }
        // The stop signal is checked before events, so stop ends the thread even with events
        // pending.
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            log_error("the udev monitor failed; CD drives are no longer followed");
            return;
        }
        if (fds[0].revents & POLLIN) apply(monitor_->take_events());
    }
}

std::unique_ptr<DriveWatcher> watch_physical_drives(const CdDriveMonitorOpener& open) {
    std::string error;
    std::unique_ptr<CdDriveMonitor> monitor = open(error);
    if (!monitor)
        log_warning("udev is unavailable (" + error +
                    "): CD drives present now get letters, drives that come or go later are not followed "
                    "(run qpxdisc scan)");
    auto watcher = std::make_unique<DriveWatcher>(std::move(monitor));
    try {
        watcher->start();
    } catch (const std::exception& e) {
        log_error(std::string("CD drives that come or go are not followed: ") + e.what());
    }
    return watcher;
}

}  // namespace qpx::host
