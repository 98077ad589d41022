// Physical CD drives get letters while the host runs: a stand-in for udev
// announces drives through a descriptor, as the real monitor does.
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "drive_watcher.h"
#include "drives/drive_letters.h"
#include "support/temp_dir.h"

namespace qpx::host {
namespace {

class FakeMonitor final : public CdDriveMonitor {
public:
    explicit FakeMonitor(std::vector<std::string> present) : present_(std::move(present)) {}
    ~FakeMonitor() override { ::close(fd_); }

    std::vector<std::string> present() override { return present_; }
    int event_fd() const override { return fd_; }
    std::vector<CdDriveEvent> take_events() override {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        std::vector<CdDriveEvent> out(events_.begin(), events_.end());
        events_.clear();
        return out;
    }

    void announce(CdDriveEvent::Kind kind, const std::string& device) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({kind, device});
        }
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

private:
    std::vector<std::string> present_;
    const int fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex mutex_;
    std::deque<CdDriveEvent> events_;
};

// The letter serving `device`, waiting a while for the watcher's thread.
char letter_of(const std::string& device, bool expect_one = true) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        char found = 0;
        for (const auto& e : drives::all_entries())
            if (e.device == device && e.type == drives::DriveType::CdRom) found = e.letter;
        if ((found != 0) == expect_one || std::chrono::steady_clock::now() > until) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class DriveWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed disk on D: and an emulated drive on G:, which no CD drive may take.
        ASSERT_EQ(drives::publish({'D', drives::DriveType::Fixed, std::nullopt, "/dev/sda1"}), reg::kSuccess);
        ASSERT_EQ(drives::publish({'G', drives::DriveType::CdRom, drives::ScsiAddress{1, 1, 0, 0}, "qpxmport"}),
                  reg::kSuccess);
    }
    testing::ScopedMachineRoot root_;
};

TEST_F(DriveWatcherTest, FollowsDrivesComingAndGoing) {
    // A drive lettered by an earlier run that is gone now loses its letter.
    ASSERT_EQ(drives::publish({'H', drives::DriveType::CdRom, std::nullopt, "/dev/sr9"}), reg::kSuccess);
    auto owned = std::make_unique<FakeMonitor>(std::vector<std::string>{"/dev/sr0", "/dev/sr1"});
    FakeMonitor& monitor = *owned;
    DriveWatcher watcher(std::move(owned));
    watcher.start();
    EXPECT_EQ(letter_of("/dev/sr0"), 'E');
    EXPECT_EQ(letter_of("/dev/sr1"), 'F');
    EXPECT_FALSE(drives::entry('H'));

    monitor.announce(CdDriveEvent::Kind::added, "/dev/sr2");
    EXPECT_EQ(letter_of("/dev/sr2"), 'H');
    monitor.announce(CdDriveEvent::Kind::added, "/dev/sr2");  // told twice: still one letter
    monitor.announce(CdDriveEvent::Kind::removed, "/dev/sr0");
    EXPECT_EQ(letter_of("/dev/sr0", false), 0);
    EXPECT_FALSE(drives::entry('E'));
    EXPECT_EQ(letter_of("/dev/sr2"), 'H');

    // Both first drives gone; the second comes back first and gets its own
    // letter again, not the first free one.
    monitor.announce(CdDriveEvent::Kind::removed, "/dev/sr1");
    EXPECT_EQ(letter_of("/dev/sr1", false), 0);
    monitor.announce(CdDriveEvent::Kind::added, "/dev/sr1");
    EXPECT_EQ(letter_of("/dev/sr1"), 'F');
    monitor.announce(CdDriveEvent::Kind::added, "/dev/sr0");
    EXPECT_EQ(letter_of("/dev/sr0"), 'E');

    // Its letter taken meanwhile, a returning drive gets the first free one.
    monitor.announce(CdDriveEvent::Kind::removed, "/dev/sr0");
    EXPECT_EQ(letter_of("/dev/sr0", false), 0);
    ASSERT_EQ(drives::publish({'E', drives::DriveType::CdRom, std::nullopt, "/images/disc.cue"}), reg::kSuccess);
    monitor.announce(CdDriveEvent::Kind::added, "/dev/sr0");
    EXPECT_EQ(letter_of("/dev/sr0"), 'I');
    EXPECT_EQ(drives::entry('G')->device, "qpxmport");

    watcher.stop();
    EXPECT_EQ(letter_of("/dev/sr0"), 'I');  // letters stay when the host ends
}

TEST_F(DriveWatcherTest, WithoutUdevTheHostLogsWhyAndKeepsGoing) {
    ::testing::internal::CaptureStderr();
    auto watcher = watch_physical_drives([](std::string& error) -> std::unique_ptr<CdDriveMonitor> {
        error = "the udev monitor cannot be opened: Permission denied";
        return nullptr;
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(watcher);
    EXPECT_NE(log.find("udev is unavailable (the udev monitor cannot be opened: Permission denied)"),
              std::string::npos)
        << log;
    EXPECT_EQ(drives::entry('G')->device, "qpxmport");
    EXPECT_EQ(drives::entry('D')->type, drives::DriveType::Fixed);
}

}  // namespace
}  // namespace qpx::host
