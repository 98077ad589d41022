// Containers whose opening blocks: a FIFO in the drive list leaves the other
// drives serving and the host ending on SIGTERM, and a host whose work item
// never returns (a stalled file system) still stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "disc_support.h"
#include "port_client_support.h"
#include "port_host.h"
#include "qpx/container/errors.h"
#include "qpxdrv.h"
#include "support/temp_dir.h"

namespace qpx::testing {
namespace {

using namespace std::chrono_literals;

TEST(BlockingOpens, FifoContainersLeaveTheOtherDrivesServingAndTheHostEnding) {
    ScopedMachineRoot root;
    const DiscImage& disc = small_compressed_disc();
    TempDir dir("fifo-containers");
    // More FIFOs than the host starts worker threads with, then a good disc (L:).
    std::string list;
    for (int i = 0; i < 5; ++i) {
        const auto fifo = dir / ("disc" + std::to_string(i) + ".qim");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        list += fifo.string() + ";";
    }
    list += disc.container.string() + ";";
    configure_port_host(6);
    ASSERT_EQ(QPXSetContainerFiles(list.c_str()), 0);

    // Twice: the first host ended, so a second one starts on the root.
    for (int round = 0; round < 2; ++round) {
        PortHostProcess host;
        ASSERT_TRUE(host.wait_ready()) << host.log();
        auto read = std::async(std::launch::async, [] {
            auto l = open_or_fail("\\\\.\\L:");
            return read10(l, 16, 2);
        });
        // A read that hangs ends with the host, so the test fails instead of hanging.
        if (read.wait_for(PortHostProcess::kTimeout) != std::future_status::ready) host.signal(SIGKILL);
        const ScsiAnswer a = read.get();
        EXPECT_EQ(a.srb_status, kSrbSuccess) << "round " << round << ": " << int(a.sense_key) << "/" << int(a.asc);
        EXPECT_TRUE(std::ranges::equal(a.data, disc.sector(16, 2))) << "round " << round;
        auto g = open_or_fail("\\\\.\\G:");
        const ScsiAnswer t = test_unit_ready(g);
        EXPECT_EQ(t.srb_status, kSrbErrorWithSense) << "a FIFO is no medium";
        EXPECT_EQ(t.sense_key, 0x02) << "a FIFO is no medium: NOT READY";

        EXPECT_EQ(host.stop(), 0) << host.log();
        EXPECT_FALSE(host.had_to_be_killed()) << host.log();
    }
}

// Openings that never end until the test lets them go.
struct StalledOpener final : driver::ContainerOpener {
    std::error_code open(const std::string&, std::shared_ptr<const container::Container>&) override {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return let_go; });
        ++returned;
        changed.notify_all();
        return container::Errc::not_found;
    }
    bool wait_for(const int& count, int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return count >= n; });
    }
    void let_all_go() {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int returned = 0;
    bool let_go = false;
};

TEST(BlockingOpens, AHostWhoseWorkItemNeverReturnsStillStops) {
    ScopedMachineRoot root;
    ASSERT_EQ(QPXSetContainerFiles("/stalled/disc.qim;"), 0);
    // The item left behind returns into the opener after the host is gone.
    static StalledOpener opener;
    host::HostConfig config;
    config.drive_count = 1;
    auto host = std::make_unique<host::PortHost>(config, std::vector<int>{90}, &opener);
    host->start();
    ASSERT_TRUE(opener.wait_for(opener.entered, 1));

    auto stop = std::async(std::launch::async, [&] { host.reset(); });
    const bool stopped = stop.wait_for(PortHostProcess::kTimeout) == std::future_status::ready;
    if (!stopped) opener.let_all_go();  // so that the test fails instead of hanging
    ASSERT_TRUE(stopped) << "the host waited for a work item that never returns";

    // The item returns into the port and core the host kept for it.
    opener.let_all_go();
    EXPECT_TRUE(opener.wait_for(opener.returned, 1));
}

}  // namespace
}  // namespace qpx::testing
