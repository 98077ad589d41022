// From the drive list to a ready drive: the readiness check queues the
// opening, answers NOT READY while it runs, reports the change once, and
// reports each kind of failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/container_fixtures.h"
#include "core_harness.h"
#include "support/temp_dir.h"

namespace qpx::driver::test {
namespace {

namespace fs = std::filesystem;
using container::ContainerType;

class UpdateSequence : public ::testing::Test {
protected:
    void SetUp() override {
        const auto sectors = numbered_sectors(64);
        write_single_track(dir / "a.qim", ContainerType::plain, sectors);
        write_single_track(dir / "c.qim", ContainerType::maximal_blocks, sectors);
    }
    testing::TempDir dir{"update"};
};

// The hold keeps the opening the first check queues from running, so both commands meet a drive
// with no medium yet.
TEST_F(UpdateSequence, NotReadyWhileOpeningThenOneUnitAttentionThenGood) {
    CoreHarness core;
    core.set_drive_list({(dir / "a.qim").string()});
    core.work.hold();

    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_TRUE(core.read10(0, 16, 2048).check(sense::kNotReady, sense::kAscMediumNotPresent));
    // The READ(10) while the opening waits does not queue a second one.
    EXPECT_EQ(core.work.held(), 1u) << "one opening at a time";

    core.work.release_all();
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    EXPECT_TRUE(core.test_unit_ready(0).good());
    EXPECT_TRUE(core.read10(0, 16, 2048).good());
    // The list is read only by the first check; later checks and the read use the container that
    // was opened.
    EXPECT_EQ(core.drive_list.reads, 1);
}

TEST_F(UpdateSequence, EjectReportsTheChangeOnceThenMediumNotPresent) {
    CoreHarness core;
    // The container is put in directly, then its list entry is emptied and the drive updated, as
    // an eject does.
    core.insert(0, dir / "a.qim");
    core.set_drive_list({""});
    core.update(0);
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_TRUE(core.read10(0, 16, 2048).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_EQ(core.drive_list.reads, 2) << "no reopening without an update";
}

TEST_F(UpdateSequence, MissingContainerFileIsRetriedAtEveryCheck) {
    CoreHarness core;
    const fs::path later = dir / "later.qim";
    core.set_drive_list({later.string()});
    // A missing file is not an empty entry: the answer is logical unit not ready, not medium not
    // present, and each check reads the list again.
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscLogicalUnitNotReady));
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscLogicalUnitNotReady));
    EXPECT_EQ(core.drive_list.reads, 2);

    fs::copy_file(dir / "a.qim", later);
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    // After the file appears, the check that opens it reads the list once more and the next good
    // answer reads it no more.
    EXPECT_EQ(core.drive_list.reads, 3);
}

TEST_F(UpdateSequence, ListWithAnEmptyEntryServesTheOthers) {
    CoreHarness core(3);
    // Drive i takes the i-th entry between semicolons; the empty second entry leaves drive 1
    // without a container.
    core.drive_list.text = (dir / "a.qim").string() + ";;" + (dir / "c.qim").string() + ";";
    for (std::uint32_t drive = 0; drive < 3; ++drive)
        EXPECT_TRUE(core.test_unit_ready(drive).check(sense::kUnitAttention, sense::kAscMediumChanged)) << drive;
    EXPECT_TRUE(core.test_unit_ready(0).good());
    EXPECT_TRUE(core.test_unit_ready(1).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_TRUE(core.test_unit_ready(2).good());
    // A read from the maximal_blocks container shows that layout serves data as well.
    EXPECT_TRUE(core.read10(2, 20, 2048).good());
}

TEST_F(UpdateSequence, ListWithoutFinalSemicolonGivesLaterDrivesNoContainer) {
    CoreHarness core(2);
    core.drive_list.text = (dir / "a.qim").string();
    // Without the final semicolon the path is still taken whole as drive 0's entry.
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    // Drive 1 has no entry at all and behaves like an empty one: the change once, then no medium.
    EXPECT_TRUE(core.test_unit_ready(1).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(1).check(sense::kNotReady, sense::kAscMediumNotPresent));
}

TEST_F(UpdateSequence, EachOpeningFailureIsReported) {
    const fs::path garbage = dir / "garbage.qim";
    std::ofstream(garbage) << "short";
    const fs::path loop = dir / "loop.qim";  // exists, but cannot be opened
    // A link that names itself exists as a directory entry, but opening it fails with too many
    // levels of links.
    fs::create_symlink(loop.filename(), loop);
    struct Case {
        const char* what;
        DriveListStatus list_status;
        std::string entry;
        std::uint8_t key;
        std::uint8_t asc;
    };
    const Case cases[] = {
        {"drive list unreadable", DriveListStatus::unreadable, "", sense::kIllegalRequest, 0x20},
        // A machine where nothing was inserted yet has no list at all.
        {"drive list missing", DriveListStatus::missing, "", sense::kUnitAttention, sense::kAscMediumChanged},
        {"header unreadable", DriveListStatus::ok, garbage.string(), sense::kNotReady, sense::kAscIncompatibleMedium},
        {"container cannot be opened", DriveListStatus::ok, loop.string(), sense::kNotReady,
         sense::kAscLogicalUnitNotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness per case, so no change reported in an earlier case is left pending.
        CoreHarness core;
        core.drive_list.status = c.list_status;
        // The trailing semicolon makes the whole entry drive 0's, empty or not.
        core.drive_list.text = c.entry + ";";
        EXPECT_TRUE(core.test_unit_ready(0).check(c.key, c.asc));
        const Answer next = core.test_unit_ready(0);
        // A named container that failed is opened again at the next check
        // and answered with its failure while it still fails.
        if (c.entry.empty())
            EXPECT_TRUE(next.check(sense::kNotReady, sense::kAscMediumNotPresent));
        else
            EXPECT_TRUE(next.check(c.key, c.asc));
    }
}

TEST_F(UpdateSequence, AFailedOpenStandsWhileRetriedAndAnUpdateStartsAfresh) {
    const fs::path cut = dir / "cut.qim";
    fs::copy_file(dir / "c.qim", cut);
    // The truncated copy starts like a container but cannot be opened as one, which gives
    // incompatible medium.
    fs::resize_file(cut, 300);  // the header start is there, its tables are not
    CoreHarness core;
    core.set_drive_list({cut.string()});
    core.work.hold();
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscMediumNotPresent));
    core.work.release_all();
    // Held again, so the retries queued by the next checks stay pending and the answers come from
    // the last failure.
    core.work.hold();
    // The retry queued by each check does not hide the failure.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscIncompatibleMedium)) << i;
    EXPECT_TRUE(core.read10(0, 16, 2048).check(sense::kNotReady, sense::kAscIncompatibleMedium));
    core.work.release_all();

    // A good container in its place: medium not present while it opens, then the change.
    core.work.hold();
    core.set_drive_list({(dir / "a.qim").string()});
    // The update drops the old failure: the drive answers as at a first opening, not present until
    // the new container opens.
    core.update(0);
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscMediumNotPresent));
    core.work.release_all();
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
}

TEST_F(UpdateSequence, UpdateRequestsAddressDrivesByBusAndTarget) {
    CoreHarness core(10);
    // Nine empty entries put the container at drive 9.
    core.drive_list.text = ";;;;;;;;;" + (dir / "a.qim").string() + ";";
    // Each drive is checked once so it has taken its entry and reported its change; the answers
    // are not needed.
    for (std::uint32_t drive = 0; drive < 10; ++drive) core.test_unit_ready(drive);
    // Drive 9 is bus 2, target 1; bus 2 target 2 would be drive 10.
    core.drive_list.text = ";;;;;;;;;;";
    EXPECT_EQ(core.adapter.update_drive(2, 2), SrbStatus::selection_timeout);
    EXPECT_EQ(core.adapter.update_drive(2, 1), SrbStatus::success);
    EXPECT_TRUE(core.test_unit_ready(9).check(sense::kUnitAttention, sense::kAscMediumChanged));

    // The request is laid out by hand; every byte not set below stays zero.
    std::vector<std::uint8_t> control(32, 0);
    control[0] = 28;
    control[16] = 0x06;
    control[17] = 0x05;
    control[18] = 0x1B;  // 0x1B0506, little-endian
    control[28] = 1;     // bus 1, target 0: drive 0
    // Drive 0 gets a new container, so the update sent through control() has a change to report.
    core.drive_list.text = (dir / "c.qim").string() + ";";
    EXPECT_EQ(core.adapter.control(control), SrbStatus::success);
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    control[16] = 0x07;  // hold request: the host's business
    EXPECT_EQ(core.adapter.control(control), SrbStatus::invalid_request);
    // Cut to 20 bytes, the request no longer reaches the bus byte at offset 28.
    EXPECT_EQ(core.adapter.control(std::span(control).first(20)), SrbStatus::invalid_request);
}

}  // namespace
}  // namespace qpx::driver::test
