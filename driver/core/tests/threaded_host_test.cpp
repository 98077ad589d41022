// The core hosted as the port host will host it: one serialising thread
// that starts requests and completes them when woken, and a pool of worker
// threads for the work items.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "support/container_fixtures.h"
#include "core_harness.h"
#include "support/temp_dir.h"

namespace qpx::driver::test {
namespace {

using container::ContainerType;
using container::kUserSectorSize;

// Hosts an Adapter the way a port host would, with a worker pool running queued work items and a
// single test thread that issues commands. When a completion signal wakes that test thread, it
// completes the finished requests. Four drives alternate between a normal-block and a
// maximal-block container of 600 sectors. Each drive issues 60 reads of varying length and
// position, and every completed read is compared with the source sectors. A BUSY answer is retried
// on the next pass. The WorkerPool must outlive nothing that queues into it, and it is destroyed
// before the completion signal.
class WorkerPool final : public WorkExecutor {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] {
                for (;;) {
                    std::function<void()> item;
                    {
                        std::unique_lock lock(mutex_);
                        wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
                        // Reaching here with stop set still drains every queued item before the
                        // thread exits, so no work item is dropped at shutdown.
                        if (items_.empty()) return;
                        item = std::move(items_.front());
                        items_.pop_front();
                    }
                    // The item runs outside the lock, so it can itself queue more work without
                    // deadlocking.
                    item();
                }
            });
    }
    // Setting stop under the lock and then notifying all threads lets every worker see it; join
    // waits for the queue to drain.
    ~WorkerPool() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    // Each queued item wakes one waiting worker.
    void queue(std::function<void()> item) override {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        wake_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Wakes the serialising thread when a read has finished.
class WakeOnCompletion final : public CompletionSignal {
public:
    void read_finished() override {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        wake.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The flag keeps a wake raised before wait() from being lost. Several finishes before one
        // wait merge into a single wake, so the caller must complete everything finished.
        wake.wait(lock, [this] { return woken; });
        woken = false;
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
};

TEST(ThreadedHost, DrivesReadConcurrentlyThroughSharedBufferSets) {
    testing::TempDir dir("threads");
    const auto sectors = numbered_sectors(600);
    write_single_track(dir / "a.qim", ContainerType::normal_blocks, sectors);
    write_single_track(dir / "b.qim", ContainerType::maximal_blocks, sectors);

    constexpr std::uint32_t kDrives = 4;
    // The pool's threads are joined before the signal they raise goes.
    WakeOnCompletion completion;
    WorkerPool pool(2);
    FakeDriveList list;
    list.text = (dir / "a.qim").string() + ";" + (dir / "b.qim").string() + ";" + (dir / "a.qim").string() + ";" +
                (dir / "b.qim").string() + ";";
    FileContainerOpener opener;
    RecordingPlayer player;
    // The drive list names four semicolon-separated paths: drives 0 and 2 get a.qim, drives 1 and
    // 3 get b.qim.
    Adapter adapter(AdapterConfig{kDrives, 2}, AdapterServices{pool, list, opener, player, completion});

    struct Drive {
        PendingRequest request;
        std::uint32_t next = 16;
        bool in_flight = false;
        int reads = 0;
    };
    std::vector<Drive> drives(kDrives);
    // Sends a command on drive k; the request object is reused only once
    // the previous one is completed.
    auto send = [&](std::uint32_t k, const Cdb& cdb, std::size_t length) {
        PendingRequest& p = drives[k].request;
        p.data.assign(length, 0);
        p.request = ScsiRequest{};
        p.request.address = address_of_drive(k);
        std::copy(cdb.begin(), cdb.end(), p.request.cdb.begin());
        p.request.data = p.data;
        p.request.sense = p.sense;
        return adapter.execute_scsi(p.request);
    };

    // The drives come ready (the opening runs on the pool meanwhile).
    for (std::uint32_t k = 0; k < kDrives; ++k)
        while (send(k, cdb6(0x00), 0) != SrbStatus::success) std::this_thread::yield();

    // 60 reads on each of 4 drives gives 240 completions before the loop ends.
    constexpr int kReadsPerDrive = 60;
    int busy_answers = 0;
    int completed = 0;
    while (completed < kReadsPerDrive * static_cast<int>(kDrives)) {
        bool any_in_flight = false;
        for (std::uint32_t k = 0; k < kDrives; ++k) {
            Drive& d = drives[k];
            if (!d.in_flight && d.reads < kReadsPerDrive) {
                // A read covers 1..7 blocks; the first, at LBA 16, covers 1 + 16 % 7 = 3 blocks.
                const std::uint32_t blocks = 1 + (d.next % 7);
                const SrbStatus s =
                    send(k, read10_cdb(d.next, static_cast<std::uint16_t>(blocks)), blocks * kUserSectorSize);
                if (s == SrbStatus::pending)
                    d.in_flight = true;
                else
                    ASSERT_EQ(s, SrbStatus::busy) << "drive " << k;
                busy_answers += s == SrbStatus::busy;
            }
            any_in_flight = any_in_flight || d.in_flight;
        }
        // If every drive was refused, nothing is running to raise the signal and the wait below
        // would block forever.
        ASSERT_TRUE(any_in_flight) << "BUSY is only answered while another drive reads";
        // All finished requests are completed in one pass after each wake, since one wake may
        // stand for several reads.
        completion.wait();
        adapter.complete_finished([&](ScsiRequest& r) {
            // Recovers the drive index from the bus and target that send stored through
            // address_of_drive.
            const std::uint32_t k = (r.address.bus - 1u) * 8 + r.address.target;
            Drive& d = drives[k];
            ASSERT_TRUE(d.in_flight);
            ASSERT_EQ(&r, &d.request.request);
            ASSERT_EQ(r.status, SrbStatus::success);
            const auto blocks = static_cast<std::uint32_t>(r.data.size() / kUserSectorSize);
            EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin(), r.data.end()), sector_bytes(sectors, d.next, blocks));
            // The next LBA stays in 16..565; from 16 it is 16 + (16 * 37 + 11) % 550 = 69. The
            // longest read, 7 blocks from 565, ends at 571, within the 600 sectors.
            d.next = 16 + (d.next * 37 + 11) % 550;
            d.in_flight = false;
            ++d.reads;
            ++completed;
        });
    }
    // The number of BUSY answers varies with thread timing, so it is only recorded, not checked.
    RecordProperty("busy_answers", busy_answers);
}

}  // namespace
}  // namespace qpx::driver::test
