// Disc images read through libcdio, checked against the files they were made
// from and against cd-info's reading of the same image.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "discs/cdio_image_source.h"
#include "support/cd_info.h"
#include "support/temp_dir.h"
#include "support/test_discs.h"

namespace qpx::cdrom {
namespace {

using testing::test_discs;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, so any
// comparison with it fails instead of throwing.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed open is recorded as a non-fatal failure carrying the library's reason, and the null
// pointer is still returned so each test can ASSERT on it and stop.
std::unique_ptr<CdioImageSource> open_image(const std::filesystem::path& image) {
    std::string error;
    auto source = CdioImageSource::open(image, error);
    EXPECT_TRUE(source) << error;
    return source;
}

// cd-info lists the lead-out as its last entry, so a disc with three tracks gives four entries and
// a last track of 3, which is why last_track is compared with size() - 1.
TEST(ImageSource, TocAgreesWithCdInfo) {
    for (const auto* disc : {&test_discs().mixed, &test_discs().cd_extra}) {
        auto source = open_image(disc->cue);
        ASSERT_TRUE(source);
        Toc toc;
        ASSERT_EQ(source->read_toc(toc), ReadStatus::Ok);
        const auto expected = testing::cd_info_tracks(disc->cue);
        ASSERT_EQ(toc.descriptors.size(), expected.size());
        EXPECT_EQ(toc.first_track, 1);
        EXPECT_EQ(toc.last_track, expected.size() - 1);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // cd-info numbers the lead-out 170 (0xAA), while the TOC here uses kLeadOutTrack for
            // it.
            EXPECT_EQ(toc.descriptors[i].track, expected[i].number == 170 ? kLeadOutTrack : expected[i].number);
            EXPECT_EQ(toc.descriptors[i].address, expected[i].lsn);
            if (expected[i].type != "leadout") {
                // Bit 0x04 of the control nibble marks a data track; the lead-out is skipped
                // because cd-info gives it no track type.
                EXPECT_EQ((toc.descriptors[i].adr_control & 0x04) != 0, expected[i].type == "data");
            }
            EXPECT_EQ(toc.descriptors[i].adr_control >> 4, 1);  // ADR 1
        }
    }
}

TEST(ImageSource, SectorsInEachFormEqualTheirSources) {
    const auto& disc = test_discs().mixed;
    auto source = open_image(disc.cue);
    ASSERT_TRUE(source);

    const auto iso = file_bytes(test_discs().iso);
    const auto& data = disc.tracks[0];
    // One kUserDataSize block per sector of the data track, so the whole track can be compared
    // byte for byte with the ISO it was built from.
    std::vector<std::uint8_t> user(data.sectors * kUserDataSize);
    ASSERT_EQ(source->read(0, data.sectors, SectorForm::UserData, user), ReadStatus::Ok);
    EXPECT_TRUE(user == iso);
    // Sector 16 holds the first ISO 9660 volume descriptor, whose bytes 1 to 5 are the standard
    // identifier "CD001".
    EXPECT_EQ(std::string(user.begin() + 16 * 2048 + 1, user.begin() + 16 * 2048 + 6), "CD001");

    std::vector<std::uint8_t> raw(kRawSectorSize);
    // The first sector, the volume descriptor sector and the last sector of the data track.
    for (std::uint32_t lba : {0u, 16u, data.sectors - 1}) {
        SCOPED_TRACE(lba);
        ASSERT_EQ(source->read(lba, 1, SectorForm::RawData, raw), ReadStatus::Ok);
        // The 12-byte sync pattern that opens every raw data sector.
        const std::vector<std::uint8_t> sync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        EXPECT_TRUE(std::equal(sync.begin(), sync.end(), raw.begin()));
        // The header holds the absolute address, the LBA plus the 150-sector two-second offset:
        // LBA 16 gives f = 166, that is 00:02:16, so bytes 12 to 14 are 0x00, 0x02, 0x16.
        const std::uint32_t f = lba + 150;
        // Packs the tens digit into the high nibble, so 16 becomes 0x16.
        auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
        EXPECT_EQ(raw[12], bcd(f / 4500));
        EXPECT_EQ(raw[13], bcd(f / 75 % 60));
        EXPECT_EQ(raw[14], bcd(f % 75));
        EXPECT_EQ(raw[15], 1);  // mode 1
        // Bytes 16 to 2063 of a mode 1 raw sector are its 2048 user bytes, which must match the
        // ISO at lba * 2048.
        EXPECT_TRUE(std::equal(raw.begin() + 16, raw.begin() + 2064, iso.begin() + lba * 2048));
    }

    // Every track after the first is audio, read back as whole 2352-byte frames.
    for (std::size_t t = 1; t < disc.tracks.size(); ++t) {
        const auto& audio = disc.tracks[t];
        const auto pcm = file_bytes(audio.source);
        std::vector<std::uint8_t> frames(audio.sectors * kRawSectorSize);
        ASSERT_EQ(source->read(audio.start, audio.sectors, SectorForm::Audio, frames), ReadStatus::Ok);
        ASSERT_GE(frames.size(), pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), frames.begin())) << "track " << t + 1;
        // The PCM source need not fill its last sector; the rest of that frame must be zeros.
        EXPECT_TRUE(std::all_of(frames.begin() + pcm.size(), frames.end(), [](auto b) { return b == 0; }));
    }
}

TEST(ImageSource, ReadsADriveWouldRefuseFail) {
    const auto& disc = test_discs().mixed;
    auto source = open_image(disc.cue);
    ASSERT_TRUE(source);
    // Room for four raw sectors, enough for every case below, whose counts go up to 3.
    std::vector<std::uint8_t> buffer(4 * kRawSectorSize);
    struct Case {
        const char* what;
        std::uint32_t lba, count;
        SectorForm form;
        ReadStatus expected;
    } cases[] = {
        {"last sector", disc.lead_out - 1, 1, SectorForm::Audio, ReadStatus::Ok},
        {"at the lead-out", disc.lead_out, 1, SectorForm::Audio, ReadStatus::OutOfRange},
        {"past the lead-out", disc.lead_out + 100, 1, SectorForm::RawData, ReadStatus::OutOfRange},
        {"across the lead-out", disc.lead_out - 2, 3, SectorForm::Audio, ReadStatus::OutOfRange},
        {"far beyond, where 32-bit byte offsets would wrap", 0x200010, 1, SectorForm::UserData, ReadStatus::OutOfRange},
        {"user data of an audio sector", disc.tracks[1].start, 1, SectorForm::UserData, ReadStatus::WrongTrackType},
    };
    // 0x200010 sectors of 2048 bytes is 0x100008000 bytes, more than 32 bits hold, so the read
    // must be refused rather than land near the start of the image.
    for (const Case& c : cases) EXPECT_EQ(source->read(c.lba, c.count, c.form, buffer), c.expected) << c.what;
}

TEST(ImageSource, BadImagesAreRefusedWithAReason) {
    testing::TempDir dir("badcue");
    // A sheet naming a track file that does not exist.
    std::ofstream(dir / "nobin.cue") << "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    std::ofstream(dir / "garbage.cue") << "this is not\x01 a cue sheet\n";
    std::ofstream(dir / "empty.cue") << "";
    // A file whose name does not mark it as any accepted image type.
    std::ofstream(dir / "disc.img") << "whatever";
    struct Case {
        std::filesystem::path image;
        const char* reason;
    } cases[] = {
        {dir / "nobin.cue", "cannot be read"},
        {dir / "garbage.cue", "cannot be read"},
        {dir / "empty.cue", "cannot be read"},
        {dir / "disc.img", "not a disc image"},
        {dir / "absent.cue", "no such image file"},
        // libcdio would read this ISO as 2352-byte sectors and return wrong bytes.
        {test_discs().cooked_cue, "MODE1/2048 cannot be read"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(CdioImageSource::open(c.image, error)) << c.image;
        // Each error must name the image it is about as well as the reason.
        EXPECT_NE(error.find(c.image.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace qpx::cdrom
