// The worker pool with items that block: others still run beside them, and
// stopping ends within its limit, leaving the blocked threads behind.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "worker_pool.h"

namespace qpx::host {
namespace {

using namespace std::chrono_literals;

// Items that wait until the test lets them go, and count themselves out
// when they return.
struct Gate {
    void pass() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
        ++returned;
        changed.notify_all();
    }
    void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait_returned(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return returned >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int returned = 0;
};

TEST(WorkerPool, BlockedItemsNeitherHoldUpOthersNorTheStop) {
    auto gate = std::make_shared<Gate>();
    auto pool = std::make_unique<WorkerPool>(2, 8);
    for (int i = 0; i < 3; ++i) pool->post([gate] { gate->pass(); });
    // Every starting thread is taken: the pool grows for the next item.
    std::promise<void> ran;
    pool->post([&ran] { ran.set_value(); });
    const bool ran_beside = ran.get_future().wait_for(20s) == std::future_status::ready;
    if (!ran_beside) gate->let_go();
    ASSERT_TRUE(ran_beside) << "an item waited behind blocked ones";
    EXPECT_LE(pool->thread_count(), 8u);

    auto stop = std::async(std::launch::async, [&] { return pool->drain_and_stop(100ms); });
    const bool stopped_in_time = stop.wait_for(20s) == std::future_status::ready;
    if (!stopped_in_time) gate->let_go();  // a hanging stop ends, so the test fails instead of hanging
    ASSERT_TRUE(stopped_in_time) << "stopping waited for items that never end";
    EXPECT_FALSE(stop.get()) << "items were left running";
    pool.reset();

    // The threads left behind end by themselves once their items return,
    // after the pool is gone.
    gate->let_go();
    EXPECT_TRUE(gate->wait_returned(3));
}

}  // namespace
}  // namespace qpx::host
