// The MMC answers an initiator's class driver and udev ask for: INQUIRY
// pages, REPORT LUNS, REQUEST SENSE, MODE SENSE, GET CONFIGURATION, event
// status, disc and track information, eject and the accepted no-ops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/container_fixtures.h"
#include "core_harness.h"
#include "qpx/container_writer/container_writer.h"
#include "support/temp_dir.h"

namespace qpx::driver::test {
namespace {

using container::ContainerType;
using container::Storage;
using container_writer::ContainerPlan;
using Bytes = std::vector<std::uint8_t>;

// Big-endian readers for multi-byte reply fields. b.at throws on a reply too short for the field
// instead of reading past it.
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1)); }
std::uint32_t be32(const Bytes& b, std::size_t at) { return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2); }

// Builds a 10-byte CDB with the allocation length in bytes 7..8. A nonzero b2to5 overwrites bytes
// 2..5 big-endian, replacing b2; for example 0x00100000 gives 00 10 00 00. A zero b2to5 leaves b2
// in byte 2.
Cdb cdb10(std::uint8_t op, std::uint8_t b1, std::uint8_t b2, std::uint16_t allocation, std::uint32_t b2to5 = 0) {
    Cdb c{op, b1, b2, 0, 0, 0, 0, static_cast<std::uint8_t>(allocation >> 8), static_cast<std::uint8_t>(allocation), 0};
    if (b2to5) {
        c[2] = static_cast<std::uint8_t>(b2to5 >> 24);
        c[3] = static_cast<std::uint8_t>(b2to5 >> 16);
        c[4] = static_cast<std::uint8_t>(b2to5 >> 8);
        c[5] = static_cast<std::uint8_t>(b2to5);
    }
    return c;
}
// Six-byte INQUIRY: byte 1 bit 0 is EVPD, byte 2 is the page code, and bytes 3..4 are the
// allocation length.
Cdb inquiry_cdb(bool evpd, std::uint8_t page, std::uint16_t allocation) {
    return {0x12, std::uint8_t(evpd ? 1 : 0), page, static_cast<std::uint8_t>(allocation >> 8),
            static_cast<std::uint8_t>(allocation), 0};
}
// GET EVENT STATUS NOTIFICATION with byte 1 = 0x01 (polled), the class mask in byte 4 and
// allocation 64 in byte 8.
Cdb gesn_cdb(std::uint8_t classes) { return {0x4A, 0x01, 0, 0, classes, 0, 0, 0, 64, 0}; }

// Data track 1 (0..299), audio tracks 2 (300..449) and 3 (450..599).
class Mmc : public ::testing::Test {
protected:
    // SetUp only writes the container, so each test starts with an empty drive and inserts the
    // medium itself where it needs one.
    void SetUp() override {
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = container::disc_format::mixed_mode;
        plan.tracks = {container_writer::data_track(0, 300, Storage::plain, sectors),
                       container_writer::audio_track(300, 450, "2.wav"), container_writer::audio_track(450, 600, "3.wav")};
        container_writer::write_container(plan, path);
    }
    qpx::testing::TempDir dir{"mmc"};
    // dir is declared before path, which is built from it, so dir is constructed first.
    container_writer::MemorySectorSource sectors = numbered_sectors(300);
    std::filesystem::path path = dir / "mixed.qim";
    CoreHarness core;
};

TEST_F(Mmc, InquiryReportsARemovableDriveAndItsVitalProductData) {
    Answer a = core.send_drive(0, inquiry_cdb(false, 0, 96), 96);
    ASSERT_TRUE(a.good());
    // Byte 0 is device type 5, byte 1 bit 0x80 is the removable flag, and additional length 31
    // makes the standard reply 36 bytes.
    EXPECT_EQ(a.data[0], 0x05);
    EXPECT_EQ(a.data[1], 0x80);
    EXPECT_EQ(a.data[2], 0x05) << "claims a commands standard";
    EXPECT_EQ(a.data[3] & 0x0F, 2) << "standard response data format";
    EXPECT_EQ(a.data[4], 31);
    // Bytes 8..35 are the 8-byte vendor, 16-byte product and 4-byte revision fields, each padded
    // with spaces.
    EXPECT_EQ(std::string(a.data.begin() + 8, a.data.begin() + 36), "ORN     Plexor          1.00");
    // Unit {0,3,0} answers with device type 0x1C and no removable bit.
    a = core.send({0, 3, 0}, inquiry_cdb(false, 0, 36), 36);
    EXPECT_EQ(a.data[0], 0x1C);
    EXPECT_EQ(a.data[1], 0x00);

    a = core.send_drive(0, inquiry_cdb(true, 0x00, 255), 255);
    ASSERT_TRUE(a.good());
    // Header, then a page length of 4 and four page codes: 0x00, 0x80, 0x83 and 0xB0.
    EXPECT_EQ(a.data, (Bytes{0x05, 0x00, 0x00, 4, 0x00, 0x80, 0x83, 0xB0}));
    a = core.send_drive(0, inquiry_cdb(true, 0x80, 255), 255);
    ASSERT_TRUE(a.good());
    const std::string serial(a.data.begin() + 4, a.data.end());
    // Byte 3 is the page length, which equals the serial's length.
    EXPECT_EQ(a.data[3], serial.size());
    EXPECT_EQ(serial, "QPX0008");
    EXPECT_NE(core.send({1, 1, 0}, inquiry_cdb(true, 0x80, 255), 255).data, a.data) << "serials differ per drive";
    a = core.send_drive(0, inquiry_cdb(true, 0x83, 255), 255);
    ASSERT_TRUE(a.good());
    // The length field counts everything after the 4-byte header. The one designator carries
    // vendor and product followed by the serial.
    EXPECT_EQ(be16(a.data, 2), a.data.size() - 4);
    EXPECT_EQ(a.data[4] & 0x0F, 2);  // ASCII
    EXPECT_EQ(a.data[5] & 0x0F, 1);  // T10 vendor ID
    EXPECT_EQ(std::string(a.data.begin() + 8, a.data.end()), "ORN     Plexor          " + serial);
    // Cut to the allocation length.
    EXPECT_EQ(core.send_drive(0, inquiry_cdb(true, 0x83, 6), 255).transferred, 6u);

    // Block limits: at most 64 KB (32 blocks) in one request.
    a = core.send_drive(0, inquiry_cdb(true, 0xB0, 255), 255);
    ASSERT_TRUE(a.good());
    // The page is 64 bytes, and its length field 0x3C = 60 excludes the 4-byte header. Bytes 8..15
    // hold two 4-byte fields of 32.
    ASSERT_EQ(a.data.size(), 64u);
    EXPECT_EQ(be16(a.data, 2), 0x3C);
    EXPECT_EQ(Bytes(a.data.begin() + 8, a.data.begin() + 16), (Bytes{0, 0, 0, 32, 0, 0, 0, 32}));
    // An unlisted page (0xB1), or a page code given without EVPD, gives key 5 (ILLEGAL REQUEST)
    // with ASC 0x24.
    EXPECT_TRUE(core.send_drive(0, inquiry_cdb(true, 0xB1, 255), 255).check(5, 0x24));
    EXPECT_TRUE(core.send_drive(0, inquiry_cdb(false, 0x80, 255), 255).check(5, 0x24));
}

TEST_F(Mmc, ReportLunsModeSenseAndRequestSense) {
    // REPORT LUNS with allocation 256 (byte 8 = 1). The reply is a list length of 8 followed by
    // one all-zero LUN entry, 16 bytes in all.
    Answer a = core.send_drive(0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 256);
    ASSERT_TRUE(a.good());
    EXPECT_EQ(a.data, (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An allocation length of 8 is refused with ASC 0x24.
    EXPECT_TRUE(core.send_drive(0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 256).check(5, 0x24));

    // MODE SENSE(6) with DBD (0x08) for page 0x2A gives a 4-byte header and a 22-byte page. Byte
    // 0, the mode data length, excludes itself: 26 - 1 = 25.
    a = core.send_drive(0, {0x1A, 0x08, 0x2A, 0, 255, 0}, 255);
    ASSERT_TRUE(a.good());
    ASSERT_EQ(a.data.size(), 4u + 22u);
    EXPECT_EQ(a.data[0], a.data.size() - 1);
    EXPECT_EQ(a.data[3], 0);  // no block descriptor
    EXPECT_EQ(a.data[4], 0x2A);
    // Page length 20 plus the two page bytes makes the 22 bytes counted above.
    EXPECT_EQ(a.data[5], 20);
    EXPECT_EQ(a.data[10] & 0x08, 0x08) << "eject";
    // The control page, alone and before the capabilities page in all pages.
    a = core.send_drive(0, {0x1A, 0x08, 0x0A, 0, 255, 0}, 255);
    ASSERT_TRUE(a.good());
    // The 4-byte header plus a 12-byte control page (length 10) makes 16 bytes, so the mode data
    // length is 15.
    EXPECT_EQ(a.data, (Bytes{15, 0, 0, 0, 0x0A, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // MODE SENSE(10) for all pages: the 8-byte header, the control page at 8, then capabilities at
    // 8 + 12 = 20. That is 42 bytes, and the length field holds 40.
    a = core.send_drive(0, cdb10(0x5A, 0x08, 0x3F, 255), 255);
    ASSERT_TRUE(a.good());
    ASSERT_EQ(a.data.size(), 8u + 12u + 22u);
    EXPECT_EQ(be16(a.data, 0), a.data.size() - 2);
    EXPECT_EQ(a.data[8], 0x0A);
    EXPECT_EQ(a.data[8 + 12], 0x2A);
    // Page 0x01 is not offered (0x24). 0xEA asks page 0x2A with page control 11, saved values,
    // which gives ASC 0x39.
    EXPECT_TRUE(core.send_drive(0, {0x1A, 0, 0x01, 0, 255, 0}, 255).check(5, 0x24));
    EXPECT_TRUE(core.send_drive(0, {0x1A, 0, 0xEA, 0, 255, 0}, 255).check(5, 0x39));

    // REQUEST SENSE tells what the readiness check has to say, with GOOD
    // status: a fresh drive reports its (empty) medium once, then no medium.
    for (const std::uint8_t asc : {0x28, 0x3A}) {
        // The first REQUEST SENSE reports UNIT ATTENTION (key 6, 0x28) and clears it, so the
        // second reports NOT READY (key 2, 0x3A).
        a = core.send_drive(0, cdb6(0x03, 18), 18);
        ASSERT_TRUE(a.good());
        EXPECT_EQ(a.data[0], 0x70);
        EXPECT_EQ(a.data[2] & 0x0F, asc == 0x28 ? 6 : 2);
        EXPECT_EQ(a.data[12], asc);
    }
    // With a medium in, REQUEST SENSE reports no sense at all.
    core.insert(0, path);
    a = core.send_drive(0, cdb6(0x03, 18), 18);
    ASSERT_TRUE(a.good());
    EXPECT_EQ(a.data[2] & 0x0F, 0);
    EXPECT_EQ(a.data[12], 0);
}

TEST_F(Mmc, ConfigurationAndEventsFollowTheMedium) {
    // Walks feature descriptors after the 8-byte header. Each is 4 bytes plus its additional
    // length in byte 3, so a descriptor with length 8 moves at on by 12.
    auto features_of = [](const Bytes& d) {
        std::vector<std::uint16_t> codes;
        for (std::size_t at = 8; at + 4 <= d.size(); at += 4 + d[at + 3]) codes.push_back(be16(d, at));
        return codes;
    };
    // RT 0: bytes 0..3 hold the data length, which excludes those 4 bytes. The current profile in
    // bytes 6..7 is zero without a medium.
    Answer a = core.send_drive(0, cdb10(0x46, 0, 0, 512), 512);
    ASSERT_TRUE(a.good());
    EXPECT_EQ(be32(a.data, 0), a.data.size() - 4);
    EXPECT_EQ(be16(a.data, 6), 0) << "no current profile without a medium";
    EXPECT_EQ(features_of(a.data), (std::vector<std::uint16_t>{0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x001E}));
    // RT 1 lists only current features: four of the six.
    EXPECT_EQ(features_of(core.send_drive(0, cdb10(0x46, 1, 0, 512), 512).data),
              (std::vector<std::uint16_t>{0x0000, 0x0001, 0x0002, 0x0003}));
    // The profile list feature starts at byte 8, and its first profile descriptor at 12 names
    // 0x0008 with the current bit in byte 14 clear.
    EXPECT_TRUE(a.data[12] == 0x00 && a.data[13] == 0x08 && a.data[14] == 0x00) << "CD-ROM profile, not current";

    // GET EVENT STATUS agrees with TEST UNIT READY through an insertion.
    auto media_event = [&] {
        const Answer e = core.send_drive(0, gesn_cdb(0x10), 64);
        EXPECT_TRUE(e.good());
        EXPECT_EQ(e.data.size(), 8u);
        EXPECT_EQ(e.data[2], 4);
        return std::pair<int, bool>{e.data.at(4), (e.data.at(5) & 0x02) != 0};
    };
    EXPECT_EQ(media_event(), (std::pair<int, bool>{0, false}));
    EXPECT_TRUE(core.test_unit_ready(0).check(6, 0x28));  // the fresh drive's first check
    // The drive list plus update start opening the medium. work.hold keeps that work from
    // finishing, so the state during opening can be seen.
    core.set_drive_list({path.string()});
    core.update(0);
    core.work.hold();
    EXPECT_TRUE(core.test_unit_ready(0).check(2, 0x3A));  // opening
    EXPECT_EQ(media_event(), (std::pair<int, bool>{0, false}));
    core.work.release_all();
    // After release, the new-media event (code 2) is reported once. The following TEST UNIT READY
    // still raises its unit attention, and later polls give code 0 with the medium present.
    EXPECT_EQ(media_event(), (std::pair<int, bool>{2, true})) << "new media before the UNIT ATTENTION";
    EXPECT_TRUE(core.test_unit_ready(0).check(6, 0x28));
    EXPECT_EQ(media_event(), (std::pair<int, bool>{0, true}));
    EXPECT_TRUE(core.test_unit_ready(0).good());
    // Class mask 0x02 returns only the 4-byte header: byte 2 bit 0x80 means no event is available,
    // and byte 3 lists the supported classes as 0x10.
    const Answer other = core.send_drive(0, gesn_cdb(0x02), 64);
    ASSERT_TRUE(other.good());
    EXPECT_EQ(other.data, (Bytes{0, 2, 0x80, 0x10}));
    // The same request with byte 1 = 0 is not polled, and is refused with ASC 0x24.
    EXPECT_TRUE(core.send_drive(0, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 64, 0}, 64).check(5, 0x24)) << "not polled";

    // RT 2 with starting feature 0x0010 in bytes 2..3 returns that one feature. With a medium,
    // profile 0x0008 is current, the current bit is set, and bytes 12..15 give 2,048.
    a = core.send_drive(0, cdb10(0x46, 2, 0, 512, 0x00100000), 512);
    EXPECT_EQ(be16(a.data, 6), 0x0008);
    ASSERT_EQ(features_of(a.data), (std::vector<std::uint16_t>{0x0010}));
    EXPECT_EQ(a.data[10] & 0x01, 1) << "random readable is current with a medium";
    EXPECT_EQ(be32(a.data, 12), 2048u);
}

TEST_F(Mmc, DiscAndTrackInformationFollowTheToc) {
    // READ DISC INFORMATION without a medium: NOT READY, 0x3A.
    EXPECT_TRUE(core.send_drive(0, cdb10(0x51, 0, 0, 34), 34).check(2, 0x3A));
    core.insert(0, path);
    Answer a = core.send_drive(0, cdb10(0x51, 0, 0, 64), 64);
    ASSERT_TRUE(a.good());
    // Disc information length 32 plus its own 2 bytes makes 34.
    ASSERT_EQ(a.data.size(), 34u);
    EXPECT_EQ(be16(a.data, 0), 32);
    EXPECT_EQ(a.data[2] & 0x03, 2) << "complete disc";
    // First track 1, one session, and the last session runs from track 1 to track 3.
    EXPECT_EQ(a.data[3], 1);
    EXPECT_EQ(a.data[4], 1);
    EXPECT_EQ(a.data[5], 1);
    EXPECT_EQ(a.data[6], 3);

    struct Case {
        std::uint8_t by;
        std::uint32_t number;
        std::uint8_t track;
        std::uint32_t start, size;
        std::uint8_t mode;
    };
    // by goes into byte 1: 1 addresses a track number, 0 an LBA inside a track, 2 a session. For
    // example, LBA 300 falls in track 2 (start 300, size 150), with mode 0 for audio and 4 for
    // data.
    const Case cases[] = {
        {1, 1, 1, 0, 300, 4}, {1, 3, 3, 450, 150, 0}, {0, 299, 1, 0, 300, 4},
        {0, 300, 2, 300, 150, 0}, {0, 599, 3, 450, 150, 0}, {2, 1, 1, 0, 300, 4},
    };
    for (const Case& c : cases) {
        a = core.send_drive(0, cdb10(0x52, c.by, 0, 64, c.number), 64);
        ASSERT_TRUE(a.good()) << int(c.by) << " " << c.number;
        ASSERT_EQ(a.data.size(), 36u);
        EXPECT_EQ(a.data[2], c.track) << c.number;
        EXPECT_EQ(a.data[5] & 0x0F, c.mode) << c.number;
        EXPECT_EQ(be32(a.data, 8), c.start) << c.number;
        EXPECT_EQ(be32(a.data, 24), c.size) << c.number;
    }
    // Track 4 does not exist, LBA 600 lies past the last sector, and track 0xFF is refused. All
    // three give ASC 0x24.
    for (const Cdb& bad : {cdb10(0x52, 1, 0, 64, 4), cdb10(0x52, 0, 0, 64, 600), cdb10(0x52, 1, 0, 64, 0xFF)})
        EXPECT_TRUE(core.send_drive(0, bad, 64).check(5, 0x24));
}

TEST_F(Mmc, EjectGoesThroughTheHostAndOtherCommandsAreAccepted) {
    core.insert(0, path);
    // START STOP UNIT with byte 4 = 0x03 (LoEj and Start) loads, so nothing is ejected.
    EXPECT_TRUE(core.send_drive(0, cdb6(0x1B, 0x03), 0).good()) << "load";
    EXPECT_TRUE(core.eject.drives.empty());
    // 0x02 (LoEj without Start) ejects through the host's eject hook and also sends the player a
    // stop.
    EXPECT_TRUE(core.send_drive(0, cdb6(0x1B, 0x02), 0).good());
    EXPECT_EQ(core.eject.drives, (std::vector<std::uint32_t>{0}));
    ASSERT_FALSE(core.player.commands.empty());
    EXPECT_EQ(core.player.commands.back().code, PlayerCommandCode::stop);
    // Unit {0,2,0} refuses the eject with ASC 0x24.
    EXPECT_TRUE(core.send({0, 2, 0}, cdb6(0x1B, 0x02), 0).check(5, 0x24)) << "controller units hold no medium";
    // A power condition makes Start and LoEj not count: nothing is ejected.
    for (const std::uint8_t power_condition : {0x1, 0x3, 0x7, 0xB})
        EXPECT_TRUE(core.send_drive(0, cdb6(0x1B, static_cast<std::uint8_t>(power_condition << 4 | 0x02)), 0).good());
    // Still just the one eject recorded above.
    EXPECT_EQ(core.eject.drives.size(), 1u);

    // SET CD SPEED (0xBB) is accepted, and MECHANISM STATUS (0xBD) returns 8 zero bytes.
    EXPECT_TRUE(core.send_drive(0, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0).good());
    const Answer m = core.send_drive(0, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8);
    ASSERT_TRUE(m.good());
    EXPECT_EQ(m.data, Bytes(8, 0));
}

// VERIFY(10): flags in byte 1, LBA in bytes 2..5, block count in bytes 7..8.
Cdb verify10_cdb(std::uint8_t flags, std::uint32_t lba, std::uint16_t blocks) {
    return {0x2F, flags, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
            static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

TEST_F(Mmc, VerifyReadsTheNamedBlocksWithinTheDisc) {
    // Consumes the unit attention so the next command reports NOT READY.
    core.test_unit_ready(0);  // the fresh drive's unit attention
    EXPECT_TRUE(core.send_drive(0, verify10_cdb(0, 0, 1)).check(2, 0x3A));
    core.insert(0, path);
    struct Case {
        std::uint8_t flags;
        std::uint32_t lba;
        std::uint16_t blocks;
        std::uint8_t key, asc;  // 0, 0: GOOD
    };
    // The whole data track verifies, and flag 0x10 is accepted. LBA 600 with zero blocks is GOOD.
    // 599 + 2 crosses the end at 600 (0x21), as does 0xFFFFFFFF + 2 despite 32-bit wraparound.
    // Flags 0x02 and 0x20 are refused (0x24).
    for (const Case& c : {Case{0, 0, 300, 0, 0}, Case{0x10, 299, 1, 0, 0}, Case{0, 600, 0, 0, 0},
                          Case{0, 599, 2, 5, 0x21}, Case{0, 0xFFFFFFFF, 2, 5, 0x21},
                          Case{0x02, 0, 1, 5, 0x24}, Case{0x20, 0, 1, 5, 0x24}}) {
        const Answer a = core.send_drive(0, verify10_cdb(c.flags, c.lba, c.blocks));
        if (c.key == 0)
            EXPECT_TRUE(a.good()) << c.lba << "+" << c.blocks;
        else
            EXPECT_TRUE(a.check(c.key, c.asc)) << c.lba << "+" << c.blocks;
        // VERIFY moves no data in any case.
        EXPECT_EQ(a.transferred, 0u);
    }
}

}  // namespace
}  // namespace qpx::driver::test
