// Commands of every connection wait here for their drive: the runner gets
// at most one request per drive at a time, the others in arrival order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "qpx/iscsi/command_runner.h"

namespace qpx::iscsi {

class DriveQueue {
public:
    explicit DriveQueue(CommandRunner& runner) : runner_(runner) {}
    // Waits for completions still running: a completion tells its connection
    // first and pumps the drive's lane afterwards, so the connection (and
    // the target with this queue) may end before the completion has.
    ~DriveQueue();
    DriveQueue(const DriveQueue&) = delete;
    DriveQueue& operator=(const DriveQueue&) = delete;

    // Queues `request` for `drive`; `done` is called once it has run.
    void submit(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> done);

    // Takes `request` out of the queue if it has not started; true if it was
    // taken (its `done` is then never called).
    bool withdraw(std::uint32_t drive, const driver::ScsiRequest& request);

    CommandRunner& runner() { return runner_; }

private:
    struct Waiting {
        driver::ScsiRequest* request;
        std::function<void()> done;
    };
    struct Lane {
        std::deque<Waiting> waiting;
        bool running = false;
    };
    void pump(std::uint32_t drive);

    CommandRunner& runner_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t completions_pending_ = 0;  // requests handed to the runner whose completion has not ended
    std::map<std::uint32_t, Lane> lanes_;
};

}  // namespace qpx::iscsi
