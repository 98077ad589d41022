/*
 * Runs drive ejects on one worker thread started by the constructor. request_eject appends a drive
 * under the mutex and wakes the worker; run() takes drives one at a time and calls QPXEject with
 * the mutex released. stop() sets the flag, and the worker runs what is queued before it returns.
 */
#include "eject_queue.h"

#include <string>

#include "log.h"
#include "qpxdrv.h"

namespace qpx::host {

EjectQueue::EjectQueue() : thread_([this] { run(); }) {}

EjectQueue::~EjectQueue() { stop(); }

void EjectQueue::request_eject(std::uint32_t drive) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        drives_.push_back(drive);
    }
    wake_.notify_one();
}

void EjectQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void EjectQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !drives_.empty(); });
        // Reached empty only when stopping_ is set, since the wait's predicate needs one or the
        // other.
        if (drives_.empty()) return;
        const std::uint32_t drive = drives_.front();
        drives_.pop_front();
        // Unlocked during the eject so request_eject does not wait for it.
        lock.unlock();
        if (QPXEject(static_cast<int>(drive)) != 1)
            log_warning("drive " + std::to_string(drive) + " asked to eject; the eject failed");
        else
            log_info("drive " + std::to_string(drive) + " ejected its container");
        lock.lock();
    }
}

}  // namespace qpx::host
