// Inserting, ejecting and updating drives with a real port host on the
// test's machine root: what the list holds afterwards and which update
// requests reach the host, in which order (the host logs each one).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib_fixture.h"
#include "support/port_host_process.h"
#include "qpx/container_writer/image_container.h"

namespace qpx::testing {
namespace {

// Runs a real port host for a test and reads back what it logged. host_ is null until start_host;
// a test that kills the host resets it so TearDown does not stop it again.
class DriverControlTest : public LibraryTest {
protected:
    // Configures the port host for `drives` drives and, if given, a first letter, then launches it
    // and asserts it becomes ready, showing its log if it does not.
    void start_host(std::uint32_t drives, const char* first_letter = nullptr) {
        configure_port_host(drives, std::nullopt,
                            first_letter ? std::optional<std::string>(first_letter) : std::nullopt);
        host_ = std::make_unique<PortHostProcess>();
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
    }
    void TearDown() override {
        if (host_) {
            // Every test that leaves a host running also checks that it stops with exit code 0.
            EXPECT_EQ(host_->stop(), 0) << host_->log();
        }
    }
    // The update requests the host accepted or refused, in order.
    std::vector<std::string> updates() const {
        std::vector<std::string> out;
        const std::string log = host_->log();
        const std::string tag = "update drive: ";
        // Each match yields the rest of its log line after the tag; searching again from at + 1
        // finds the next occurrence.
        for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1))
            out.push_back(log.substr(at + tag.size(), log.find('\n', at) - at - tag.size()));
        return out;
    }
    std::string list() const { return catalogue_text("ContainerFiles"); }
    // A small plain container of 20 sectors in the machine root.
    std::string container(const std::string& name) const {
        const auto image = root_.path() / (name + ".iso");
        {
            std::ofstream out(image, std::ios::binary);
            const std::string sector(2048, 'q');
            for (int i = 0; i < 20; ++i) out << sector;
        }
        const auto target = root_.path() / name;
        container_writer::write_image_container(image, container::ContainerType::plain,
                                                container::Storage::plain, target);
        return target.string();
    }

    std::unique_ptr<PortHostProcess> host_;
};

// Runs in another folder and comes back.
class InFolder {
public:
    // Saves the current folder before switching, so the destructor can return there and later
    // tests run in the original folder.
    explicit InFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The list ';;a;;' puts a in entry 2 of 4. Inserting it into drive 0 first sends drive 2's update
// (bus 1 target 2), then drive 0's, and the list ends with a only in entry 0.
TEST_F(DriverControlTest, InsertingAContainerFromAnotherDriveEmptiesThatDriveFirst) {
    start_host(4);
    const std::string a = container("a.qim");
    ASSERT_EQ(QPXSetContainerFiles((";;" + a + ";;").c_str()), 0);
    EXPECT_NE(QPXInsert(0, a.c_str()), 0);
    EXPECT_EQ(list(), a + ";;;;");
    EXPECT_EQ(updates(), (std::vector<std::string>{"port 0 bus 1 target 2: accepted", "port 0 bus 1 target 0: accepted"}));
}

// Drive 1 is already empty, yet ejecting it still sends an update request, and the list stays the
// same.
TEST_F(DriverControlTest, EjectingAnEmptyDriveStillSendsTheUpdate) {
    start_host(2);
    ASSERT_EQ(QPXSetContainerFiles("/discs/a.qim;;"), 0);
    EXPECT_NE(QPXEject(1), 0);
    EXPECT_EQ(list(), "/discs/a.qim;;");
    EXPECT_NE(QPXEject(0), 0);
    EXPECT_EQ(list(), ";;");
    EXPECT_EQ(updates(), (std::vector<std::string>{"port 0 bus 1 target 1: accepted", "port 0 bus 1 target 0: accepted"}));
}

TEST_F(DriverControlTest, WhatCannotBeStoredOrHasNoEntryIsRefusedAndTheListKept) {
    start_host(2);
    ASSERT_EQ(QPXSetContainerFiles("/discs/a.qim;;"), 0);
    // Refused cases: drive 2, beyond the two drives; a negative drive; paths holding ';' or ',',
    // which the list and the index records use as separators; an empty path; and a null one. None
    // of them reaches the host.
    struct Case {
        int drive;
        const char* path;
    } cases[] = {{2, "/discs/b.qim"}, {-1, "/discs/b.qim"}, {1, "/discs/b;c.qim"}, {1, "/discs/b,c.qim"}, {1, ""},
                 {1, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(QPXInsert(c.drive, c.path), 0) << c.drive << " " << (c.path ? c.path : "(null)");
        EXPECT_EQ(list(), "/discs/a.qim;;");
    }
    EXPECT_EQ(QPXEject(2), 0);
    EXPECT_TRUE(updates().empty());
}

// A real CD-ROM drive F on port 0 takes that letter, so the host on port 1 gets E and G. The mask
// clears bits 4 and 6, units are found for letters in either case, and F, being a real drive, has
// no unit.
TEST_F(DriverControlTest, VirtualLettersAroundARealCdRomDrive) {
    ASSERT_EQ(drives::publish({'F', drives::DriveType::CdRom, drives::ScsiAddress{0, 0, 1, 0}, "/dev/sr0"}),
              reg::kSuccess);
    ASSERT_EQ(drives::publish_scsi_port(0, "atapi"), reg::kSuccess);
    start_host(2, "E");
    char letters[28];
    const int32_t mask = QPXGetDriveLetters(letters, 0);
    EXPECT_STREQ(letters, "EG");
    EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFFFFFFu & ~(1u << 4) & ~(1u << 6));
    EXPECT_EQ(QPXGetDriveMask(), mask);
    EXPECT_EQ(QPXGetNTScsiPort(), 1);
    EXPECT_EQ(QPXGetDriveUnit('g'), 1);
    EXPECT_EQ(QPXGetDriveUnit('F'), -1);
    EXPECT_EQ(QPXGetDriveUnit('K'), -1);
    EXPECT_EQ(QPXGetVersionInfo(), 3);

    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    // Drive 1 is on_port 1, which gives bus 1/8+1 = 1 and target 1%8 = 1 on the host's port 1.
    // Mode 1 then lists only its letter G.
    EXPECT_NE(QPXInsert(1, container("a.qim").c_str()), 0);
    EXPECT_EQ(updates(), (std::vector<std::string>{"port 1 bus 1 target 1: accepted"}));
    QPXGetDriveLetters(letters, 1);
    EXPECT_STREQ(letters, "G");
}

TEST_F(DriverControlTest, TheUpdateGoesToThePortThatOwnsTheDrive) {
    // The host serves 500 drives across ports 0 and 1; only drives 0 to 19 get letters, G to Z.
    start_host(500);
    ASSERT_EQ(QPXSetContainerFiles(std::string(500, ';').c_str()), 0);
    const std::string a = container("a.qim");
    EXPECT_EQ(QPXInsertContainer(450, a.c_str()), QPX_INSERTED)
        << "drive 450 has no letter: found by its number, and opens entry 450, not entry 2 of its port";
    EXPECT_EQ(list(), std::string(450, ';') + a + std::string(50, ';'));
    // Drive 19 is on_port 19 of port 0, which gives bus 19/8+1 = 3 and target 19%8 = 3, the second
    // logged update.
    EXPECT_NE(QPXUpdateDriver(19), 0) << "drive 19 has the letter Z";
    EXPECT_EQ(QPXUpdateDriver(500), 0) << "no such drive: the host answers selection time-out";
    EXPECT_EQ(updates(), (std::vector<std::string>{"port 1 bus 1 target 2: accepted", "port 0 bus 3 target 3: accepted",
                                                   "port 1 bus 7 target 4: no such drive"}));

    // Mode 2 never writes past the letters' NUL, however many drives there are.
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    QPXGetDriveLetters(buffer, 2);
    EXPECT_STREQ(buffer, "GHIJKLMNOPQRSTUVWXYZ");
    // Drive 20 has no letter, so its zero byte ends the string at index 20, and index 21 keeps its
    // 'x'.
    EXPECT_EQ(buffer[21], 'x');
}

TEST_F(DriverControlTest, WithoutThePortHostTheInsertFailsAndTheListIsKept) {
    const std::string a = container("a.qim");
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    EXPECT_EQ(QPXInsertContainer(0, a.c_str()), QPX_INSERT_NO_HOST) << "no port names qpxmport";
    EXPECT_EQ(list(), ";;");

    // Published but not running (a host that was killed): the device opens
    // fail after their retries, the calls answer 0, and the list is put back.
    start_host(2);
    ASSERT_NE(QPXInsert(0, a.c_str()), 0);
    host_->signal(SIGKILL);
    host_->wait_exit();
    host_.reset();
    // A zero retry interval keeps the failing device opens from slowing the test; it is unset
    // before the final list check.
    setenv("QPX_DEVICE_RETRY_INTERVAL_MS", "0", 1);
    EXPECT_EQ(QPXEject(0), 0);
    EXPECT_EQ(list(), a + ";;") << "the host never took the eject";
    EXPECT_EQ(QPXInsert(1, container("b.qim").c_str()), 0);
    EXPECT_EQ(QPXUpdateDriver(1), 0);
    unsetenv("QPX_DEVICE_RETRY_INTERVAL_MS");
    EXPECT_EQ(list(), a + ";;");
}

TEST_F(DriverControlTest, AStoppedHostFailsTheCallsInTimeAndTheListIsKept) {
    start_host(2);
    const std::string a = container("a.qim");
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    // SIGSTOP leaves the host alive but silent. With a 300 ms reply timeout both calls must fail
    // well within 5 seconds, and SIGCONT lets TearDown stop it normally.
    host_->signal(SIGSTOP);
    setenv("QPX_DEVICE_REPLY_TIMEOUT_MS", "300", 1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(QPXInsertContainer(0, a.c_str()), QPX_INSERT_HOST_TIMEOUT);
    EXPECT_EQ(QPXEject(1), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    unsetenv("QPX_DEVICE_REPLY_TIMEOUT_MS");
    host_->signal(SIGCONT);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(list(), ";;") << "a change the host never took is not kept";
}

TEST_F(DriverControlTest, WhatIsNotAContainerFileIsRefusedBeforeTheHostIsAsked) {
    start_host(2);
    const auto dir = root_.path();
    const auto fifo = dir / "pipe.qim";
    // A FIFO, a file of 600 bytes that are not a container, a folder and a missing path are each
    // rejected by the library alone, and no update is logged.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir / "foreign.qim") << std::string(600, 'x');
    std::filesystem::create_directory(dir / "folder.qim");
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    for (const char* name : {"pipe.qim", "foreign.qim", "folder.qim", "missing.qim"}) {
        EXPECT_EQ(QPXInsertContainer(0, (dir / name).c_str()), QPX_INSERT_NOT_CONTAINER) << name;
        EXPECT_EQ(list(), ";;") << name;
    }
    EXPECT_TRUE(updates().empty());
}

TEST_F(DriverControlTest, AContainerTheDriveCannotOpenIsReportedAndTheOldOneComesBack) {
    start_host(2);
    const std::string a = container("a.qim");
    const std::string cut = container("cut.qim");
    std::filesystem::resize_file(cut, 300);  // its header start is there, its block index is not
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    ASSERT_EQ(QPXInsertContainer(0, a.c_str()), QPX_INSERTED);

    // The cut container fails as damaged in drive 0, which gets a back. A plain insert into drive
    // 1 fails too, and the host logs that it cannot open the file.
    EXPECT_EQ(QPXInsertContainer(0, cut.c_str()), QPX_INSERT_DAMAGED);
    EXPECT_EQ(list(), a + ";;");
    EXPECT_EQ(QPXInsert(1, cut.c_str()), 0);
    EXPECT_EQ(list(), a + ";;");
    EXPECT_NE(host_->log().find("container " + cut + " cannot be opened"), std::string::npos) << host_->log();

    // Drive 0 serves the old container again.
    char letters[28] = {};
    // Mode 1 lists G because drive 0's entry holds a again.
    QPXGetDriveLetters(letters, 1);
    EXPECT_STREQ(letters, "G");
}

TEST_F(DriverControlTest, RelativePathsBecomeAbsoluteBeforeTheyAreStoredOrSent) {
    start_host(2);
    const std::string a = container("a.qim");
    ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
    const auto folder = root_.path() / "sub";
    std::filesystem::create_directory(folder);
    InFolder here(folder);

    EXPECT_EQ(QPXInsertContainer(1, "../a.qim"), QPX_INSERTED) << host_->log();
    // The stored path is the current folder joined with the given text; the '..' is not removed.
    EXPECT_EQ(list(), ";" + (folder / "../a.qim").string() + ";") << "made absolute, \"..\" kept";
    EXPECT_NE(QPXEject(1), 0);
    std::filesystem::rename(a, folder / "c1.qim");
    EXPECT_EQ(QPXInsertContainer(0, "./c1.qim"), QPX_INSERTED);
    EXPECT_EQ(list(), (folder / "c1.qim").string() + ";;");

    // Index records are comma-separated with the container path first. Relative and absolute names
    // find the same record, and setting a record with a relative path stores it as absolute.
    const int n = QPXAddContainer("c1.qim,G,0,0,");
    ASSERT_GE(n, 1);
    char record[600] = {};
    ASSERT_EQ(QPXGetContainerIndex(n, record, sizeof record), 0);
    EXPECT_EQ(std::string(record), (folder / "c1.qim").string() + ",G,0,0,");
    EXPECT_EQ(QPXGetContainerIndexNumber("c1.qim"), n);
    EXPECT_EQ(QPXGetContainerIndexNumber((folder / "c1.qim").c_str()), n);
    ASSERT_EQ(QPXSetContainerIndex(n, "./c1.qim,H,0,0,"), 0);
    ASSERT_EQ(QPXGetContainerIndex(n, record, sizeof record), 0);
    EXPECT_EQ(std::string(record), (folder / "c1.qim").string() + ",H,0,0,");
}

}  // namespace
}  // namespace qpx::testing
