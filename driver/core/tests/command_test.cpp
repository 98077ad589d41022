// The command table: identification, the commands answered without data,
// the write commands, MODE SELECT, addressing and the sense data layout.
#include <gtest/gtest.h>

#include <string>

#include "support/container_fixtures.h"
#include "core_harness.h"
#include "qpx/container_writer/container_writer.h"
#include "commands/sense.h"
#include "support/temp_dir.h"

namespace qpx::driver::test {
namespace {

using container::ContainerType;

// Reads a fixed-width ASCII field of the answer as a string, so trailing spaces are part of the
// comparison.
std::string text_at(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t length) {
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + length));
}

TEST(Inquiry, ControllerUnitsAndDrivesIdentifyThemselves) {
    CoreHarness core(10);
    // With ten drives, targets 0 to 7 on bus 0 are all controller units, and each answers the same
    // 36-byte identification.
    for (std::uint8_t target = 0; target < 8; ++target) {
        const Answer a = core.send({0, target, 0}, cdb6(0x12, 96), 96);
        ASSERT_TRUE(a.good()) << int(target);
        ASSERT_EQ(a.transferred, 36u);
        EXPECT_EQ(a.data[0], 0x1C);
        EXPECT_EQ(text_at(a.data, 8, 8), "ORN     ");
        EXPECT_EQ(text_at(a.data, 16, 16), "Controller      ");
        EXPECT_EQ(text_at(a.data, 32, 4), "1.00");
    }
    // Checks the first, a middle and the last of the ten drives. Peripheral type 5 in byte 0 is
    // the CD/DVD device type.
    for (std::uint32_t drive : {0u, 7u, 9u}) {
        const Answer a = core.send_drive(drive, cdb6(0x12, 36), 36);
        ASSERT_TRUE(a.good()) << drive;
        EXPECT_EQ(a.data[0], 0x05);
        EXPECT_EQ(a.data[1], 0x80) << "removable medium";
        EXPECT_EQ(a.data[4], 31) << "additional length: bytes 5..35";
        EXPECT_EQ(text_at(a.data, 16, 16), "Plexor          ");
        EXPECT_EQ(a.data[2], 0x05) << "version: SPC-3";
        EXPECT_EQ(a.data[3], 0x02) << "response data format";
        for (std::size_t i : {5, 6, 7}) EXPECT_EQ(a.data[i], 0) << i;
    }
    // A short buffer gets the first bytes.
    const Answer shorter = core.send_drive(0, cdb6(0x12, 5), 5);
    EXPECT_EQ(shorter.transferred, 5u);
    EXPECT_EQ(shorter.data[0], 0x05);
}

TEST(Addressing, UnitsBeyondTheDrivesAndOtherLunsTimeOut) {
    CoreHarness core(10);
    // The counts fit one bus of controller units plus eight drives per bus. Ten drives give 1 + 2
    // = 3 buses, with the tenth drive at bus 2 target 1, and 448 drives give 1 + 56 = 57.
    EXPECT_EQ(core.adapter.bus_count(), 3u);
    EXPECT_EQ(core.send({2, 1, 0}, cdb6(0x12, 36), 36).status, SrbStatus::success);
    EXPECT_EQ(core.send({2, 2, 0}, cdb6(0x12, 36), 36).status, SrbStatus::selection_timeout);
    EXPECT_EQ(core.send({1, 0, 1}, cdb6(0x12, 36), 36).status, SrbStatus::selection_timeout);
    EXPECT_EQ(core.send({0, 8, 0}, cdb6(0x12, 36), 36).status, SrbStatus::selection_timeout);
    EXPECT_EQ(core.adapter.abort_command({2, 2, 0}), SrbStatus::selection_timeout);
    // Controller units never hold a medium and never open one.
    EXPECT_TRUE(core.send({0, 3, 0}, cdb6(0x00)).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_EQ(core.drive_list.reads, 0);
}

TEST(AdapterLayout, DrivesAndBufferSets) {
    // One adapter takes at most 448 drives, so 500 drives split into 448 and 52.
    EXPECT_EQ(drives_per_adapter(500), (std::vector<std::uint32_t>{448, 52}));
    EXPECT_EQ(drives_per_adapter(448), (std::vector<std::uint32_t>{448}));
    // A buffer set setting outside 1 to 100 falls back to 10, and the count is then capped at the
    // number of drives.
    EXPECT_EQ(clamp_buffer_set_setting(0), 10u);
    EXPECT_EQ(clamp_buffer_set_setting(101), 10u);
    EXPECT_EQ(clamp_buffer_set_setting(100), 100u);
    EXPECT_EQ(CoreHarness(3, 101).adapter.buffer_set_count(), 3u) << "never more sets than drives";
    EXPECT_EQ(CoreHarness(20, 0).adapter.buffer_set_count(), 10u);
    EXPECT_EQ(CoreHarness(448).adapter.bus_count(), 57u);
    // 449 drives and 0 drives are both refused with invalid_argument when the adapter is
    // constructed.
    EXPECT_THROW(CoreHarness(449), std::invalid_argument);
    EXPECT_THROW(CoreHarness(0), std::invalid_argument);
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        const auto sectors = numbered_sectors(64);
        write_single_track(dir / "k2.qim", ContainerType::plain, sectors, container::disc_format::korrektur2);
        write_single_track(dir / "plain.qim", ContainerType::plain, sectors);
    }
    testing::TempDir dir{"commands"};
};

// Every command here returns GOOD SCSI status, no sense and no data. Those it does not carry out
// report only an SRB status: error for WRITE(10), invalid_request for READ BUFFER CAPACITY and
// PLAY AUDIO(12).
TEST_F(Commands, TableOfAnswersWithoutData) {
    CoreHarness core;
    core.insert(0, dir / "plain.qim");
    struct Case {
        const char* what;
        Cdb cdb;
        SrbStatus status;
    };
    const Case cases[] = {
        {"PREVENT ALLOW MEDIUM REMOVAL", cdb6(0x1E, 1), SrbStatus::success},
        {"SEEK(10)", {0x2B, 0, 0, 0, 0, 20, 0, 0, 0, 0}, SrbStatus::success},
        {"READ BUFFER", {0x3C, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SrbStatus::success},
        {"START STOP UNIT, start", cdb6(0x1B, 1), SrbStatus::success},
        {"WRITE(10)", {0x2A, 0, 0, 0, 0, 20, 0, 0, 1, 0}, SrbStatus::error},
        {"VERIFY(10) of a block on the disc", {0x2F, 0, 0, 0, 0, 20, 0, 0, 1, 0}, SrbStatus::success},
        {"READ BUFFER CAPACITY", {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, SrbStatus::invalid_request},
        {"PLAY AUDIO(12)", {0xA5, 0, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0}, SrbStatus::invalid_request},
    };
    for (const Case& c : cases) {
        const Answer a = core.send_drive(0, c.cdb, 2048);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.scsi_status, kScsiGood) << c.what << ": no check condition, no sense";
        EXPECT_EQ(a.transferred, 0u) << c.what;
    }
    EXPECT_TRUE(core.player.commands.empty());
}

TEST_F(Commands, ModeSelectAcceptsBlockLengthsOfKorrektur2CopiesOnly) {
    // The mode parameter list has a 4-byte header whose byte 3 = 8 gives the block descriptor
    // length, followed by a descriptor with a 24-bit block length in bytes 9 to 11. A size below
    // 12 leaves the length out.
    auto parameters = [](std::uint32_t block_length, std::size_t size = 12) {
        std::vector<std::uint8_t> list(size, 0);
        list[3] = 8;
        if (size >= 12) {
            list[9] = static_cast<std::uint8_t>(block_length >> 16);
            list[10] = static_cast<std::uint8_t>(block_length >> 8);
            list[11] = static_cast<std::uint8_t>(block_length);
        }
        return list;
    };
    CoreHarness core(2);
    core.insert(0, dir / "k2.qim");
    core.insert(1, dir / "plain.qim");
    const Cdb select = cdb6(0x15, 12);
    EXPECT_TRUE(core.send_drive(0, select, 0, parameters(2048)).good());
    EXPECT_TRUE(core.send_drive(0, select, 0, parameters(2352)).good());
    // 512 is refused with ASC 0x26 (invalid field in the parameter list). A list shorter than the
    // CDB's stated 12 bytes gets 0x24, and the plain copy refuses every block length.
    EXPECT_TRUE(core.send_drive(0, select, 0, parameters(512)).check(sense::kNotReady, 0x26));
    EXPECT_TRUE(core.send_drive(0, select, 0, parameters(2048, 11)).check(sense::kNotReady, 0x24));
    EXPECT_TRUE(core.send_drive(1, select, 0, parameters(2048)).check(sense::kNotReady, 0x26));
}

TEST(Sense, CheckConditionWritesFixedFormatWithoutStaleBits) {
    // Bytes left from an earlier answer (a valid bit, flags beside the key)
    // do not survive into the new sense; bytes past the 18 are not touched.
    std::vector<std::uint8_t> buffer(20, 0xEE);
    ScsiRequest request;
    request.sense = buffer;
    EXPECT_EQ(check_condition(request, 0x0B, 0x29), SrbStatus::error_with_sense);
    EXPECT_EQ(request.scsi_status, kScsiCheckCondition);
    // Fixed-format sense: response code 0x70, key in byte 2, additional length 10 in byte 7, ASC
    // in byte 12. Bytes 18 and 19 keep their 0xEE.
    const std::vector<std::uint8_t> expected = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0,
                                                0,    0, 0x29, 0, 0, 0, 0, 0,  0xEE, 0xEE};
    EXPECT_EQ(buffer, expected);

    ScsiRequest without;
    // With no sense buffer, or one shorter than 18 bytes, the status is CHECK CONDITION but the
    // SRB status is plain error, and the short buffer stays all zero.
    EXPECT_EQ(check_condition(without, 0x03, 0x00), SrbStatus::error);
    EXPECT_EQ(without.scsi_status, kScsiCheckCondition);
    std::vector<std::uint8_t> tiny(8, 0);
    ScsiRequest too_small;
    too_small.sense = tiny;
    EXPECT_EQ(check_condition(too_small, 0x03, 0x00), SrbStatus::error);
    EXPECT_EQ(tiny, std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace qpx::driver::test
