#include "worker_pool.h"

#include <algorithm>

namespace qpx::host {

WorkerPool::WorkerPool(unsigned threads, unsigned max_threads)
    : max_threads_(std::max({threads, max_threads, 1u})) {
    std::lock_guard lock(state_->mutex);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) start_thread();
}

WorkerPool::~WorkerPool() { drain_and_stop(); }

void WorkerPool::start_thread() {
    ++state_->running;
    threads_.emplace_back([state = state_] { run(state); });
}

void WorkerPool::post(std::function<void()> item) {
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(item));
        // Every thread is inside an item (perhaps one that blocks for long):
        // one more takes this one.
        if (!state_->stopping && state_->items.size() > state_->idle && threads_.size() < max_threads_)
            start_thread();
    }
    state_->wake.notify_one();
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return threads_.size();
}

bool WorkerPool::drain_and_stop(std::chrono::milliseconds limit) {
    if (stopped_) return !left_behind_;
    stopped_ = true;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    const bool ended = state_->finished.wait_for(lock, limit, [this] { return state_->running == 0; });
    if (!ended) {
        // Items not yet started never run; threads inside one are let go.
        state_->items.clear();
        left_behind_ = true;
    }
    std::vector<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& t : threads) {
        if (ended)
            t.join();
        else
            t.detach();
    }
    return ended;
}

void WorkerPool::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
        --state->idle;
        if (state->items.empty()) break;  // stopping and drained
        std::function<void()> item = std::move(state->items.front());
        state->items.pop_front();
        lock.unlock();
        item();
        item = nullptr;  // what the item holds goes before the thread counts as idle
        lock.lock();
    }
    --state->running;
    state->finished.notify_all();
}

}  // namespace qpx::host
