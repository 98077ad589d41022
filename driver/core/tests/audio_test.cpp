// PLAY AUDIO MSF, PAUSE/RESUME, stop, READ SUB-CHANNEL and the player's
// position reports, with the player channel recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/container_fixtures.h"
#include "core_harness.h"
#include "qpx/container/byte_order.h"
#include "qpx/container_writer/container_writer.h"
#include "support/temp_dir.h"

namespace qpx::driver::test {
namespace {

using container::ContainerType;
using container::Storage;
using container_writer::audio_track;
using container_writer::ContainerPlan;
using container_writer::data_track;
using Bytes = std::vector<std::uint8_t>;

// Builds PLAY AUDIO MSF (0x47): start minute, second and frame in bytes 3 to 5, end in bytes 6 to
// 8. Each MSF counts 75 frames a second and includes the 150-frame lead-in, so LBA = (m * 60 + s)
// * 75 + f - 150.
Cdb play_msf(std::uint8_t m, std::uint8_t s, std::uint8_t f, std::uint8_t em, std::uint8_t es, std::uint8_t ef) {
    return {0x47, 0, 0, m, s, f, em, es, ef, 0};
}
// READ SUB-CHANNEL (0x42) with the MSF bit (byte 1 = 0x02) and the SubQ bit (byte 2 = 0x40) set.
// The allocation length goes big-endian into bytes 7 and 8 and caps how much is transferred.
Cdb sub_channel(std::uint8_t format, std::uint16_t allocation) {
    return {0x42, 0x02, 0x40, format, 0, 0, 0, static_cast<std::uint8_t>(allocation >> 8),
            static_cast<std::uint8_t>(allocation), 0};
}
// A 60-byte player report: tag 0x55E1 at byte 8, the unit at 48 and the frame count at 52, all
// little-endian. A copy cut to 52 bytes loses the frame count and is refused.
Bytes position_report(std::uint32_t unit, std::uint32_t frames) {
    Bytes data(60, 0);
    container::store_le16(data, 8, 0x55E1);
    container::store_le32(data, 48, unit);
    container::store_le32(data, 52, frames);
    return data;
}
// WRITE BUFFER (0x3B) with byte 1 = 1. It carries both the position reports and the shutdown
// message to controller units.
const Cdb kWriteBuffer = {0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// A mixed-mode copy: data track 1 (0..999), audio tracks 2 (1000..2499) and 3 (2500..3999).
class Audio : public ::testing::Test {
protected:
    // The data track's sectors come from memory. The audio tracks only name their wave files; no
    // wave file is written, because the tests check only the path recorded in each play command.
    void SetUp() override {
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = container::disc_format::mixed_mode;
        plan.tracks = {data_track(0, 1000, Storage::plain, sectors), audio_track(1000, 2500, "Track 02.wav"),
                       audio_track(2500, 4000, "Track 03.wav")};
        container_writer::write_container(plan, path);
        core.insert(0, path);
        // The container's folder with a trailing slash, which is the prefix every recorded
        // wave_path must carry.
        folder = dir.path().string() + "/";
    }
    Answer report(std::uint32_t unit, std::uint32_t frames) {
        // Reports always go to controller unit 0:1:0, not to the drive.
        return core.send({0, 1, 0}, kWriteBuffer, 0, position_report(unit, frames));
    }

    // Members initialize in declaration order, so dir must stay above path, which is built from
    // it.
    testing::TempDir dir{"audio"};
    container_writer::MemorySectorSource sectors = numbered_sectors(1000);
    std::filesystem::path path = dir / "mixed.qim";
    std::string folder;
    CoreHarness core;
};

// Track 2's sector offset is the start LBA minus 1000. For example, 00:17:25 = 17 * 75 + 25 - 150
// = LBA 1150, an offset of 150. 00:40:00 = 3000 - 150 = LBA 2850, which is 350 sectors into track
// 3 (LBA 2500).
TEST_F(Audio, PlayStartsTheTrackHoldingTheStartAtItsFrameOffset) {
    // Track 2 starts at LBA 1000 = 00:15:25.
    struct Case {
        Cdb cdb;
        std::uint32_t offset;
        const char* wave;
    };
    const Case cases[] = {
        {play_msf(0, 15, 25, 0, 40, 0), 0, "Track 02.wav"},
        {play_msf(0, 17, 25, 0, 40, 0), 150, "Track 02.wav"},
        {play_msf(0, 35, 25, 0, 50, 0), 0, "Track 03.wav"},
        {play_msf(0, 40, 0, 0, 50, 0), 350, "Track 03.wav"},
    };
    for (const Case& c : cases) {
        core.player.commands.clear();
        ASSERT_TRUE(core.send_drive(0, c.cdb).good());
        ASSERT_EQ(core.player.commands.size(), 1u);
        const PlayerCommand& play = core.player.commands[0];
        EXPECT_EQ(play.code, PlayerCommandCode::play);
        // Drive 0 is unit 8 in player commands and reports. Reports for unit 3 (a controller unit)
        // and unit 9 (no drive) are refused.
        EXPECT_EQ(play.unit, 8u);
        EXPECT_EQ(play.frame_offset, c.offset);
        EXPECT_EQ(play.wave_path, folder + c.wave);
    }
}

TEST_F(Audio, PlayRequestsThatCannotBePlayedAreRefused) {
    // 00:01:74 is 149 frames, LBA -1, before any track; 00:02:00 is LBA 0, which is on data track
    // 1.
    EXPECT_EQ(core.send_drive(0, play_msf(0, 1, 74, 0, 40, 0)).status, SrbStatus::invalid_request)
        << "start before the first track";
    EXPECT_EQ(core.send_drive(0, play_msf(0, 2, 0, 0, 40, 0)).status, SrbStatus::invalid_request)
        << "start on the data track";

    // A wave name that reaches out of the container's folder.
    const std::string evil = "../x.wav";
    std::vector<std::uint8_t> location(128, 0);
    std::copy(evil.begin(), evil.end(), location.begin());
    // Overwrites track 2's stored wave name in place with a zero-padded name, as the checks below
    // show: track 2 is refused and track 3 still plays.
    patch_bytes(path, 512 + 137 * 1 + 9, location);
    // The reopen raises a medium-changed attention, and the first TEST UNIT READY takes it.
    // Without that step, the next play would be answered with the attention instead of the refusal
    // under test.
    core.update(0);
    core.test_unit_ready(0);
    core.test_unit_ready(0);
    EXPECT_EQ(core.send_drive(0, play_msf(0, 15, 25, 0, 40, 0)).status, SrbStatus::invalid_request);
    EXPECT_TRUE(core.send_drive(0, play_msf(0, 35, 25, 0, 40, 0)).good()) << "track 3 is still fine";

    // A drive without a container, and one holding a single-track container.
    CoreHarness empty(2);
    // Two drives: drive 0 holds nothing and answers NOT READY; drive 1 holds a data-only container
    // and is refused.
    EXPECT_TRUE(empty.send_drive(0, play_msf(0, 15, 25, 0, 40, 0)).check(sense::kNotReady, sense::kAscMediumNotPresent));
    write_single_track(dir / "data.qim", ContainerType::plain, sectors);
    empty.insert(1, dir / "data.qim");
    EXPECT_EQ(empty.send_drive(1, play_msf(0, 15, 25, 0, 40, 0)).status, SrbStatus::invalid_request);
    EXPECT_TRUE(empty.player.commands.empty());
    // Only the track 3 play reached the player; each refused request sent nothing.
    EXPECT_EQ(core.player.commands.size(), 1u);
}

TEST_F(Audio, WavePathsLongerThanThePlayRecordAreRefused) {
    // A 120-character directory makes the wave path too long for the play command, so play is
    // refused before anything is sent.
    const std::string deep = dir.path().string() + "/" + std::string(120, 'd');
    std::filesystem::create_directory(deep);
    std::filesystem::copy_file(path, deep + "/mixed.qim");
    core.insert(0, deep + "/mixed.qim");
    EXPECT_EQ(core.send_drive(0, play_msf(0, 15, 25, 0, 40, 0)).status, SrbStatus::invalid_request);
    EXPECT_TRUE(core.player.commands.empty());
}

TEST_F(Audio, PauseResumeStopAndTheSubChannelBlock) {
    ASSERT_TRUE(core.send_drive(0, play_msf(0, 15, 25, 0, 50, 0)).good());
    // 375 frames is 5 seconds at 75 a second, so relative 00:05:00 and absolute 00:20:25.
    ASSERT_TRUE(report(8, 375).good());

    const Answer playing = core.send_drive(0, sub_channel(1, 16), 16);
    ASSERT_TRUE(playing.good());
    // Playing, track 2 (audio: ADR 1, control 0), relative 00:05:00, absolute 00:15:25 + 00:05:00.
    EXPECT_EQ(playing.data, (Bytes{0, 0x11, 0, 12, 1, 0x10, 2, 1, 0, 0, 20, 25, 0, 0, 5, 0}));
    // An allocation of 6 cuts the transfer to 6 bytes, even though the buffer holds 16.
    EXPECT_EQ(core.send_drive(0, sub_channel(1, 6), 16).transferred, 6u);

    // PAUSE/RESUME (0x4B): bit 0 of byte 8 clear pauses, set resumes.
    ASSERT_TRUE(core.send_drive(0, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
    EXPECT_EQ(core.send_drive(0, sub_channel(1, 16), 16).data[1], 0x12);
    ASSERT_TRUE(core.send_drive(0, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).good());
    EXPECT_EQ(core.send_drive(0, sub_channel(1, 16), 16).data[1], 0x11);
    // START STOP UNIT with byte 4 = 0 stops play. The status becomes completed and the relative
    // address is cleared.
    ASSERT_TRUE(core.send_drive(0, cdb6(0x1B, 0)).good());
    const Answer stopped = core.send_drive(0, sub_channel(1, 16), 16);
    EXPECT_EQ(stopped.data[1], 0x13);
    EXPECT_EQ(Bytes(stopped.data.begin() + 13, stopped.data.end()), (Bytes{0, 0, 0}));

    ASSERT_EQ(core.player.commands.size(), 4u);
    EXPECT_EQ(core.player.commands[1].code, PlayerCommandCode::pause);
    EXPECT_EQ(core.player.commands[1].unit, 8u);
    EXPECT_EQ(core.player.commands[2].code, PlayerCommandCode::resume);
    EXPECT_EQ(core.player.commands[3].code, PlayerCommandCode::stop);
    // Stop is recorded with unit 0; pause and resume carry the drive's unit 8.
    EXPECT_EQ(core.player.commands[3].unit, 0u);
}

TEST_F(Audio, SubChannelOfADataTrackReportsAdrControl14) {
    // Track 1 is the data track; a position on it comes from the play state.
    ASSERT_TRUE(core.send_drive(0, play_msf(0, 15, 25, 0, 50, 0)).good());
    // The end is 00:50:00 = LBA 3600, inside track 3, so the first end report moves play on and
    // the second one completes it.
    ASSERT_TRUE(report(8, 0).good());  // track 2 ended: on to track 3
    ASSERT_TRUE(report(8, 0).good());  // track 3 ended: play completed, back to the first track
    const Answer a = core.send_drive(0, sub_channel(1, 16), 16);
    EXPECT_EQ(a.data[1], 0x13);
    // ADR/control 0x14 is ADR 1 with control 4, the data track's value. Byte 6 shows track 1.
    EXPECT_EQ(a.data[5], 0x14);
    EXPECT_EQ(a.data[6], 1);
}

TEST_F(Audio, TrackEndsMovePlayOnUntilTheEndTrack) {
    ASSERT_TRUE(core.send_drive(0, play_msf(0, 15, 25, 0, 50, 0)).good());
    ASSERT_TRUE(report(8, 0).good());
    ASSERT_EQ(core.player.commands.size(), 2u);
    EXPECT_EQ(core.player.commands[1].code, PlayerCommandCode::play);
    // An end report (0 frames) starts the next track at its first sector.
    EXPECT_EQ(core.player.commands[1].frame_offset, 0u);
    EXPECT_EQ(core.player.commands[1].wave_path, folder + "Track 03.wav");

    // Paused: an end report changes nothing.
    ASSERT_TRUE(core.send_drive(0, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
    ASSERT_TRUE(report(8, 0).good());
    EXPECT_EQ(core.send_drive(0, sub_channel(1, 16), 16).data[1], 0x12);

    // Malformed reports are not acted on.
    EXPECT_EQ(report(3, 100).status, SrbStatus::invalid_request) << "a controller unit";
    EXPECT_EQ(report(9, 100).status, SrbStatus::invalid_request) << "no such drive";
    Bytes cut = position_report(8, 100);
    cut.resize(52);
    EXPECT_EQ(core.send({0, 1, 0}, kWriteBuffer, 0, cut).status, SrbStatus::invalid_request);
    Bytes unknown = position_report(8, 100);
    unknown[8] = 0x00;
    EXPECT_EQ(core.send({0, 1, 0}, kWriteBuffer, 0, unknown).status, SrbStatus::invalid_request);
    // The player holds the two plays and the pause. Neither the end report while paused nor any
    // malformed report added a command.
    EXPECT_EQ(core.player.commands.size(), 3u);

    // Tag 0x55E2 sent to controller unit 0:0:0 is the player's shutdown notice, which goes once to
    // the shutdown listener.
    Bytes shutdown(48, 0);
    container::store_le16(shutdown, 8, 0x55E2);
    EXPECT_TRUE(core.send({0, 0, 0}, kWriteBuffer, 0, shutdown).good());
    EXPECT_EQ(core.shutdown.calls, 1);
}

}  // namespace
}  // namespace qpx::driver::test
