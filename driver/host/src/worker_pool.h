// Threads that run the drives' work items (opening containers, serving
// reads) outside the serialising context. Shared by every adapter.
//
// A work item can block for as long as the file system makes it (a stalled
// network file). The pool therefore grows by a thread whenever an item
// arrives and every thread is busy, up to a limit, so one drive's stuck
// items do not hold up the others; and stopping waits for the threads only
// for a bounded time, then leaves those still inside an item behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qpx::host {

class WorkerPool {
public:
    // Starts `threads` threads (at least one); grows to `max_threads` (at
    // least `threads`) while every thread is busy.
    explicit WorkerPool(unsigned threads, unsigned max_threads = 0);
    // Stops as drain_and_stop() does, with the default limit.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> item);

    // Runs every queued item (also those queued meanwhile) and ends the
    // threads, waiting at most `limit`. True when every item has run and
    // every thread has ended. False when some are still running then: those
    // threads are left to finish on their own (whatever their items touch
    // must stay alive), and items not yet started never run.
    bool drain_and_stop(std::chrono::milliseconds limit = kDefaultStopLimit);

    // Threads started so far (the pool never shrinks while running).
    std::size_t thread_count() const;

    static constexpr std::chrono::milliseconds kDefaultStopLimit{5000};

private:
    // Shared with the threads, so that a thread left behind by drain_and_stop() still
    // has it when its item returns.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;      // an item arrived, or stopping
        std::condition_variable finished;  // a thread ended
        std::deque<std::function<void()>> items;
        unsigned idle = 0;     // threads waiting for an item
        unsigned running = 0;  // threads not yet ended
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);
    void start_thread();  // under state_->mutex

    const unsigned max_threads_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;  // under state_->mutex
    bool stopped_ = false;
    bool left_behind_ = false;
};

}  // namespace qpx::host
