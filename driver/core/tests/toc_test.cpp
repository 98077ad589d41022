// READ TOC and READ CAPACITY of each kind of container.
#include <gtest/gtest.h>

#include <vector>

#include "support/container_fixtures.h"
#include "core_harness.h"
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

// Checks READ TOC and READ CAPACITY answers, byte for byte, for a large header-only single-track
// container, a three-track audio container, a two-session CD-Extra layout and stored-TOC
// containers. It also checks the answers while no medium has opened yet. The fixture writes
// containers into a temporary directory, and the toc helper sends READ TOC on drive 0 with an
// 804-byte buffer. Both MSF and LBA forms are checked, along with start tracks, allocation cuts
// and session info. This CDB is READ CAPACITY(10), whose answer is the last LBA and the block
// length.
const Cdb kReadCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// READ CAPACITY(16) with service action 0x10 and an allocation length of 32 in byte 13.
const Cdb kReadCapacity16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};

class Toc : public ::testing::Test {
protected:
    // Three audio tracks: 0..999, 1000..2499, 2500..3999.
    std::filesystem::path audio_cd() {
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = container::disc_format::audio;
        plan.tracks = {audio_track(0, 1000, "01.wav"), audio_track(1000, 2500, "02.wav"),
                       audio_track(2500, 4000, "03.wav")};
        const auto path = dir / "audio.qim";
        container_writer::write_container(plan, path);
        return path;
    }
    // A CD-Extra copy: two audio tracks, then the data track of session 2 at 13,400.
    std::filesystem::path cd_extra() {
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = container::disc_format::cd_extra;
        plan.tracks = {audio_track(0, 1000, "01.wav"), audio_track(1000, 2000, "02.wav"),
                       data_track(13400, 13500, Storage::plain, sectors)};
        plan.first_track = 3;
        plan.last_track = 2;
        const auto path = dir / "extra.qim";
        container_writer::write_container(plan, path);
        return path;
    }
    // Data is requested with the full 804-byte buffer whatever the allocation length, so any cut
    // comes from the CDB alone.
    Answer toc(CoreHarness& core, bool msf, std::uint8_t format = 0, std::uint8_t start = 0,
               std::uint16_t allocation = 804) {
        return core.send_drive(0, read_toc_cdb(msf, format, start, allocation), 804);
    }

    testing::TempDir dir{"toc"};
    container_writer::MemorySectorSource sectors = numbered_sectors(100);
};

TEST_F(Toc, SingleTrackContainerOf614400000Bytes) {
    // 614,400,000 bytes / 2,048 = 300,000 sectors in one data track.
    write_header_only(dir / "big.qim", ContainerType::plain, 614'400'000);
    CoreHarness core;
    core.insert(0, dir / "big.qim");

    const Answer lba = toc(core, false);
    ASSERT_TRUE(lba.good());
    // The data length 0x12 = 18 is the 20 answer bytes minus the 2-byte length field, and the
    // lead-out 0x000493E0 is LBA 300,000.
    EXPECT_EQ(lba.data, (Bytes{0x00, 0x12, 1, 1,                                  //
                               0, 0x14, 1, 0, 0x00, 0x00, 0x00, 0x00,             //
                               0, 0x14, 0xAA, 0, 0x00, 0x04, 0x93, 0xE0}));
    // In MSF form: LBA 0 is 00:02:00, LBA 300,000 is 66:42:00.
    const Answer msf = toc(core, true);
    ASSERT_TRUE(msf.good());
    EXPECT_EQ(Bytes(msf.data.begin() + 8, msf.data.begin() + 12), (Bytes{0, 0, 2, 0}));
    EXPECT_EQ(Bytes(msf.data.begin() + 16, msf.data.end()), (Bytes{0, 66, 42, 0}));

    const Answer capacity = core.send_drive(0, kReadCapacity, 8);
    ASSERT_TRUE(capacity.good());
    // The last LBA is 300,000 - 1 = 0x000493DF, and the block length is 0x800 = 2,048.
    EXPECT_EQ(capacity.data, (Bytes{0x00, 0x04, 0x93, 0xDF, 0x00, 0x00, 0x08, 0x00}));

    // READ CAPACITY(16) tells the same in 8 + 4 bytes and is cut to its allocation length.
    const Answer capacity16 = core.send_drive(0, kReadCapacity16, 32);
    ASSERT_TRUE(capacity16.good());
    EXPECT_EQ(capacity16.data, (Bytes{0, 0, 0, 0, 0x00, 0x04, 0x93, 0xDF, 0x00, 0x00, 0x08, 0x00, 0, 0, 0, 0,
                                      0, 0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0}));
    Cdb cut = kReadCapacity16;
    cut[13] = 12;
    // Lowering the allocation length to 12 cuts the 32-byte answer to 12 bytes.
    EXPECT_EQ(core.send_drive(0, cut, 32).transferred, 12u);
    Cdb other_action = kReadCapacity16;
    other_action[1] = 0x11;
    // Any other service action is rejected as an illegal request with ASC 0x24.
    EXPECT_TRUE(core.send_drive(0, other_action, 32).check(5, 0x24));
}

TEST_F(Toc, ThreeTrackAudioContainer) {
    CoreHarness core;
    core.insert(0, audio_cd());
    const Answer a = toc(core, true);
    ASSERT_TRUE(a.good());
    ASSERT_EQ(a.transferred, 36u);
    // Each MSF address is the LBA plus 150 frames at 75 per second: 1000 + 150 = 1,150 = 15 s 25
    // frames, and 4000 + 150 = 4,150 = 55 s 25 frames.
    EXPECT_EQ(a.data, (Bytes{0x00, 0x22, 1, 3,                      //
                             0, 0x10, 1, 0, 0, 0, 2, 0,             // 00:02:00
                             0, 0x10, 2, 0, 0, 0, 15, 25,           // LBA 1000 + 150 frames
                             0, 0x10, 3, 0, 0, 0, 35, 25,           // LBA 2500
                             0, 0x10, 0xAA, 0, 0, 0, 55, 25}));     // lead-out, LBA 4000

    // Starting track and allocation length.
    const Answer from3 = toc(core, false, 0, 3);
    ASSERT_TRUE(from3.good());
    EXPECT_EQ(from3.data, (Bytes{0x00, 0x12, 1, 3,                           //
                                 0, 0x10, 3, 0, 0x00, 0x00, 0x09, 0xC4,      // 2500
                                 0, 0x10, 0xAA, 0, 0x00, 0x00, 0x0F, 0xA0})); // 4000
    // Starting at the lead-out leaves the 4-byte header and one 8-byte descriptor.
    const Answer lead_out_only = toc(core, false, 0, 0xAA);
    EXPECT_EQ(lead_out_only.transferred, 12u);
    // Track 4 is past the last track and is refused as an invalid CDB field.
    EXPECT_TRUE(toc(core, false, 0, 4).check(sense::kIllegalRequest, sense::kAscInvalidFieldInCdb));
    const Answer cut = toc(core, true, 0, 0, 12);
    ASSERT_TRUE(cut.good());
    EXPECT_EQ(cut.data, Bytes(a.data.begin(), a.data.begin() + 12)) << "the data length still tells the whole";

    const Answer capacity = core.send_drive(0, kReadCapacity, 8);
    // The last LBA is 4000 - 1 = 3999 = 0x0F9F.
    EXPECT_EQ(capacity.data, (Bytes{0, 0, 0x0F, 0x9F, 0, 0, 8, 0}));
}

TEST_F(Toc, TwoSessionLayout) {
    CoreHarness core;
    core.insert(0, cd_extra());
    // Session information, as SCSI-2 initiators ask for it (CDB byte 9) and as MMC does (byte 2).
    Cdb scsi2 = read_toc_cdb(false, 0, 0, 12);
    scsi2[9] = 0x40;
    for (const Cdb& cdb : {scsi2, read_toc_cdb(false, 1, 0, 12)}) {
        const Answer s = core.send_drive(0, cdb, 12);
        ASSERT_TRUE(s.good());
        // Sessions 1..2, with the last session's first track, 3, at 0x3458 = 13,400.
        EXPECT_EQ(s.data, (Bytes{0x00, 0x0A, 1, 2, 0, 0x14, 3, 0, 0x00, 0x00, 0x34, 0x58}));  // LBA 13,400
    }
    const Answer s_msf = core.send_drive(0, read_toc_cdb(true, 1, 0, 12), 12);
    // 13,400 + 150 = 13,550 frames = 180 s 50 frames, or 03:00:50.
    EXPECT_EQ(Bytes(s_msf.data.begin() + 8, s_msf.data.end()), (Bytes{0, 3, 0, 50}));

    const Answer t = toc(core, false);
    ASSERT_TRUE(t.good());
    ASSERT_EQ(t.transferred, 36u);
    EXPECT_EQ(Bytes(t.data.begin(), t.data.begin() + 4), (Bytes{0x00, 0x22, 1, 3}));
    EXPECT_EQ(Bytes(t.data.begin() + 20, t.data.begin() + 28), (Bytes{0, 0x14, 3, 0, 0x00, 0x00, 0x34, 0x58}));
    // The lead-out follows the data track at 0x34BC = 13,500.
    EXPECT_EQ(Bytes(t.data.begin() + 28, t.data.end()), (Bytes{0, 0x14, 0xAA, 0, 0x00, 0x00, 0x34, 0xBC}));

    // The capacity reaches the data session's last sector, which reads.
    const Answer capacity = core.send_drive(0, kReadCapacity, 8);
    // The last LBA is 13,499 = 0x34BB, and reading it returns source sector 99, the data track's
    // last.
    EXPECT_EQ(capacity.data, (Bytes{0, 0, 0x34, 0xBB, 0, 0, 8, 0}));
    const Answer last = core.read10(0, 13499, 2048);
    ASSERT_TRUE(last.good());
    EXPECT_EQ(last.data, sector_bytes(sectors, 99));
}

TEST_F(Toc, StoredTocContainers) {
    for (const ContainerType type : {ContainerType::toc_plain, ContainerType::toc_normal_blocks}) {
        SCOPED_TRACE(static_cast<int>(type));
        write_single_track(dir / "stored.qim", type, sectors);
        CoreHarness core;
        core.insert(0, dir / "stored.qim");
        const Answer msf = toc(core, true);
        ASSERT_TRUE(msf.good());
        // 100 sectors put the lead-out at 100 + 150 = 250 frames, or 00:03:25.
        EXPECT_EQ(msf.data, (Bytes{0x00, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 3, 25}));
        const Answer lba = toc(core, false);
        EXPECT_EQ(Bytes(lba.data.begin() + 16, lba.data.end()), (Bytes{0, 0, 0, 100}));
        EXPECT_EQ(core.send_drive(0, kReadCapacity, 8).data, (Bytes{0, 0, 0, 99, 0, 0, 8, 0}));
        const Answer first = core.read10(0, 0, 2048);
        ASSERT_TRUE(first.good());
        EXPECT_EQ(first.data, sector_bytes(sectors, 0)) << "these types store sectors from 0";
    }
}

TEST_F(Toc, NoMediumNoTableOfContents) {
    write_header_only(dir / "big.qim", ContainerType::plain, 614'400'000);
    CoreHarness core;
    core.set_drive_list({(dir / "big.qim").string()});
    // With work held, the drive's opening is queued but never runs, so no medium is present yet.
    core.work.hold();
    core.test_unit_ready(0);  // opening queued, not run
    EXPECT_TRUE(toc(core, false).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_TRUE(core.send_drive(0, kReadCapacity, 8).check(sense::kNotReady, sense::kAscMediumNotPresent));
    EXPECT_TRUE(core.send_drive(0, kReadCapacity16, 32).check(sense::kNotReady, sense::kAscMediumNotPresent));
    core.work.release_all();
    // Once the opening has run, READ TOC answers at once even though a unit attention may still be
    // pending.
    EXPECT_TRUE(toc(core, false).good()) << "READ TOC does not wait for the unit attention";
}

}  // namespace
}  // namespace qpx::driver::test
