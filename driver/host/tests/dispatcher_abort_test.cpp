// Aborting one job of a drive ends that job only: a job still waiting for
// the drive is answered "aborted" at once, a running read ends as a time-out
// ends it, and another client's read on the same drive is not touched.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "disc_support.h"
#include "in_process_port.h"
#include "port_dispatcher.h"
#include "qpx/driver/file_container_opener.h"
#include "support/temp_dir.h"

namespace qpx::host {
namespace {

constexpr std::uint8_t kAbortedCommand = 0x0B;

std::shared_ptr<PortJob> read_job(ConnectionId connection, std::uint32_t lba) {
    devices::protocol::PassThroughRequest wire;
    wire.bus = 1;  // drive 0
    wire.cdb_length = 10;
    wire.cdb = {0x28, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 1};
    wire.direction = devices::protocol::Direction::in;
    wire.sense_length = 18;
    wire.data_length = 2048;
    auto job = make_scsi_job(connection, wire, driver::ScsiAddress{1, 0, 0});
    job->waker = std::make_shared<Waker>();
    return job;
}

TEST(PortDispatcherAborts, AnAbortEndsItsOwnJobAndNoOther) {
    testing::ScopedMachineRoot root;
    const auto& disc = testing::large_plain_disc();
    WorkerPool pool(1);
    test::ListedDrives list;
    list.set(disc.container.string() + ";");
    driver::FileContainerOpener opener;
    PortDispatcher port(0, 0, driver::AdapterConfig{1, 1}, {pool, list, opener});
    port.start();
    port.attach(7);
    port.attach(8);
    port.check_all_drives();
    // Through the medium report of the opening.
    std::shared_ptr<PortJob> ready;
    for (int i = 0; i < 2000; ++i) {
        ready = read_job(7, 16);
        port.submit(ready);
        ASSERT_TRUE(test::finishes(*ready));
        if (ready->status == driver::SrbStatus::success) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ready->status, driver::SrbStatus::success);

    // The pool's only worker is held, so a read started now stays running.
    std::promise<void> gate;
    std::shared_future<void> open_gate = gate.get_future().share();
    pool.post([open_gate] { open_gate.wait(); });

    auto running = read_job(7, 20);   // another client's read, running
    auto waiting = read_job(8, 21);   // queued behind it
    port.submit(running);
    port.submit(waiting);
    port.abort_job(waiting);
    ASSERT_TRUE(test::finishes(*waiting)) << "a waiting job is answered at once";
    // The abort has been handled (the dispatcher answered the waiting job),
    // so the running read met it before its worker was let go.
    EXPECT_EQ(waiting->status, driver::SrbStatus::aborted);
    EXPECT_FALSE(running->done());

    gate.set_value();
    ASSERT_TRUE(test::finishes(*running));
    EXPECT_EQ(running->status, driver::SrbStatus::success);
    EXPECT_TRUE(std::equal(running->data.begin(), running->data.end(), disc.sector(20).begin()));

    // A running read of its own is ended.
    std::promise<void> second_gate;
    std::shared_future<void> open_second = second_gate.get_future().share();
    pool.post([open_second] { open_second.wait(); });
    auto victim = read_job(7, 22);
    port.submit(victim);
    port.abort_job(victim);
    // An INQUIRY of a controller unit is answered on the serialising thread
    // at once: once it is, the abort before it has been handled, and only
    // then is the worker let go.
    devices::protocol::PassThroughRequest inquiry;
    inquiry.cdb_length = 6;
    inquiry.cdb = {0x12, 0, 0, 0, 36, 0};
    inquiry.direction = devices::protocol::Direction::in;
    inquiry.data_length = 36;
    auto marker = make_scsi_job(7, inquiry, driver::ScsiAddress{0, 0, 0});
    port.submit(marker);
    ASSERT_TRUE(test::finishes(*marker));
    second_gate.set_value();
    ASSERT_TRUE(test::finishes(*victim));
    EXPECT_EQ(victim->status, driver::SrbStatus::error_with_sense);
    EXPECT_EQ(victim->sense[2] & 0x0F, kAbortedCommand);

    port.stop();
    pool.drain_and_stop();
    port.release_core();
}

}  // namespace
}  // namespace qpx::host
