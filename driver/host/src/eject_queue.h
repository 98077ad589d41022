// Ejects that programs ask of the drives themselves (START STOP UNIT with
// LoEj). The drive's serialising context must not wait, so the eject runs
// here, on a thread of its own, through the library as any program's eject
// does: the drive's entry of the drive list is emptied, then the drive is
// updated through its port device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "qpx/driver/services.h"

namespace qpx::host {

class EjectQueue final : public driver::EjectRequester {
public:
    EjectQueue();
    ~EjectQueue() override;  // stops
    EjectQueue(const EjectQueue&) = delete;
    EjectQueue& operator=(const EjectQueue&) = delete;

    // `drive`: the drive's number across all ports (its drive-list entry).
    void request_eject(std::uint32_t drive) override;
    // Runs the ejects already asked for, then ends the thread; later
    // requests are dropped.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::uint32_t> drives_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qpx::host
