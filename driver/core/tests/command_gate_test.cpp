// The checks the core makes before any handler runs, row by row of the
// command table: the medium a command needs and the unit attentions each
// initiator still has to hear.
#include <gtest/gtest.h>

#include <string>

#include "commands/command_table.h"
#include "core_harness.h"
#include "support/container_fixtures.h"
#include "support/temp_dir.h"
#include "wire/opcodes.h"

namespace qpx::driver::test {
namespace {

using container::ContainerType;

constexpr std::uint64_t kFirst = 1;
constexpr std::uint64_t kSecond = 2;

Cdb cdb_of(std::uint8_t opcode) {
    Cdb c(12, 0);
    c[0] = opcode;
    return c;
}

class CommandGate : public ::testing::Test {
protected:
    void SetUp() override {
        write_single_track(dir / "disc.qim", ContainerType::plain, numbered_sectors(300));
    }
    Answer send_as(std::uint64_t initiator, std::uint8_t opcode) {
        core.initiator = initiator;
        const Answer a = core.send_drive(0, cdb_of(opcode), 64);
        core.initiator = 0;
        return a;
    }
    testing::TempDir dir{"command-gate"};
    CoreHarness core;
};

TEST(CommandTable, EveryRowHasOneNameAndAHandler) {
    for (const CommandRow& row : command_table()) {
        EXPECT_FALSE(wire::opcode_name(row.opcode).empty()) << int(row.opcode);
        EXPECT_NE(row.handler, nullptr) << int(row.opcode);
        EXPECT_EQ(find_command(row.opcode), &row) << "one row per code: " << int(row.opcode);
    }
    EXPECT_EQ(find_command(0xFF), nullptr);
}

TEST_F(CommandGate, MediumCommandsWaitForTheMedium) {
    // Every row that answers from the medium: NOT READY while the drive
    // opens; afterwards an attached initiator still waits until the change
    // is reported, the host's own requests do not.
    core.adapter.attach_initiator(kFirst);
    core.work.hold();
    core.set_drive_list({(dir / "disc.qim").string()});
    core.update(0);
    ASSERT_TRUE(core.test_unit_ready(0).check(sense::kNotReady, sense::kAscMediumNotPresent));  // opening
    for (const CommandRow& row : command_table()) {
        if (!row.needs_medium) continue;
        EXPECT_TRUE(core.send_drive(0, cdb_of(row.opcode), 64).check(sense::kNotReady, sense::kAscMediumNotPresent))
            << wire::opcode_name(row.opcode) << " while opening";
        EXPECT_TRUE(send_as(kFirst, row.opcode).check(sense::kNotReady, sense::kAscMediumNotPresent))
            << wire::opcode_name(row.opcode) << " while opening";
    }
    core.work.release_all();
    for (const CommandRow& row : command_table()) {
        if (!row.needs_medium) continue;
        EXPECT_TRUE(send_as(kFirst, row.opcode).check(sense::kNotReady, sense::kAscMediumNotPresent))
            << wire::opcode_name(row.opcode) << " before the change is reported";
    }
    EXPECT_TRUE(core.send_drive(0, cdb_of(wire::op::read_capacity), 8).good());
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(send_as(kFirst, wire::op::read_capacity).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(send_as(kFirst, wire::op::read_capacity).good());
}

TEST_F(CommandGate, EachInitiatorHearsOfAMediumChangeOnce) {
    core.adapter.attach_initiator(kFirst);
    core.adapter.attach_initiator(kSecond);
    core.insert(0, dir / "disc.qim");  // the host's own check reports the change

    // INQUIRY, REQUEST SENSE, REPORT LUNS and GET EVENT STATUS pass a pending attention without taking it.
    for (const CommandRow& row : command_table()) {
        if (!row.passes_unit_attention) continue;
        EXPECT_NE(send_as(kFirst, row.opcode).key, sense::kUnitAttention) << wire::opcode_name(row.opcode);
    }
    for (std::uint64_t initiator : {kFirst, kSecond}) {
        EXPECT_TRUE(send_as(initiator, wire::op::read_capacity).check(sense::kUnitAttention, sense::kAscMediumChanged))
            << initiator;
        EXPECT_TRUE(send_as(initiator, wire::op::read_capacity).good()) << initiator;
    }

    // A change one initiator takes from the drive is news for the other only.
    core.update(0);
    core.initiator = kFirst;
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    core.initiator = 0;
    EXPECT_TRUE(send_as(kSecond, wire::op::test_unit_ready).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(send_as(kSecond, wire::op::test_unit_ready).good());

    // A detached initiator starts afresh; the host's own requests are never held.
    core.adapter.detach_initiator(kSecond);
    core.update(0);
    EXPECT_TRUE(core.test_unit_ready(0).check(sense::kUnitAttention, sense::kAscMediumChanged));
    EXPECT_TRUE(send_as(kSecond, wire::op::read_capacity).good());
    EXPECT_TRUE(send_as(kFirst, wire::op::read_capacity).check(sense::kUnitAttention, sense::kAscMediumChanged));
}

TEST_F(CommandGate, ResetsAndNewNexusesReportResetOccurred) {
    core.insert(0, dir / "disc.qim");
    core.adapter.attach_initiator(kFirst, sense::kAscResetOccurred);
    core.adapter.attach_initiator(kSecond);
    EXPECT_TRUE(send_as(kFirst, wire::op::test_unit_ready).check(sense::kUnitAttention, sense::kAscResetOccurred));
    EXPECT_TRUE(send_as(kFirst, wire::op::test_unit_ready).good());
    EXPECT_TRUE(send_as(kSecond, wire::op::test_unit_ready).good());

    EXPECT_EQ(core.adapter.reset_unit(address_of_drive(0), kSecond), SrbStatus::success);
    EXPECT_TRUE(send_as(kSecond, wire::op::test_unit_ready).good()) << "the resetting initiator knows";
    EXPECT_TRUE(send_as(kFirst, wire::op::test_unit_ready).check(sense::kUnitAttention, sense::kAscResetOccurred));
    EXPECT_EQ(core.adapter.reset_unit(address_of_drive(5), kSecond), SrbStatus::selection_timeout);
}

}  // namespace
}  // namespace qpx::driver::test
