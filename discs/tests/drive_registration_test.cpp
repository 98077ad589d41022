// Drive letters for disc images and physical drives, and the qpxdisc command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "discs/drive_opener.h"
#include "discs/drive_registration.h"
#include "support/temp_dir.h"
#include "support/test_discs.h"

namespace qpx::cdrom {
namespace {

using testing::test_discs;

class DriveRegistration : public ::testing::Test {
protected:
    // Every test gets its own ScopedMachineRoot for its lifetime.
    testing::ScopedMachineRoot root_;

    // ASSERT inside a void helper returns only from the helper, so a failed publish does not stop
    // the calling test.
    static void publish(char letter, drives::DriveType type, const std::string& device) {
        drives::DriveEntry e;
        e.letter = letter;
        e.type = type;
        e.device = device;
        ASSERT_EQ(drives::publish(e), reg::kSuccess);
    }
};

TEST_F(DriveRegistration, AttachedImageGetsTheFirstFreeLetterAndReads) {
    // D is taken by a fixed disk, so the first free letter is E.
    publish('D', drives::DriveType::Fixed, "/dev/sda1");
    char letter = 0;
    std::string error;
    ASSERT_TRUE(attach_image(test_discs().mixed.cue, std::nullopt, letter, error)) << error;
    EXPECT_EQ(letter, 'E');
    auto entry = drives::entry('E');
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, drives::DriveType::CdRom);
    // The entry stores the canonical path of the image.
    EXPECT_EQ(entry->device, std::filesystem::canonical(test_discs().mixed.cue).string());
    EXPECT_FALSE(entry->scsi);  // never mistaken for a drive of the port host

    OpenedDrive drive;
    // A lowercase letter finds the E entry.
    ASSERT_TRUE(open_drive('e', drive, error)) << error;
    std::vector<std::uint8_t> sector(kUserDataSize);
    ASSERT_EQ(drive.disc->read(16, 1, SectorForm::UserData, sector), ReadStatus::Ok);
    // In user-data form, sector 16 holds the ISO 9660 volume descriptor, whose bytes 1 to 5 read
    // CD001.
    EXPECT_EQ(std::string(sector.begin() + 1, sector.begin() + 6), "CD001");
}

// The table is snapshotted after F is attached and compared at the end. Every refused attach must
// leave it unchanged.
TEST_F(DriveRegistration, AttachRefusalsLeaveTheTableAlone) {
    testing::TempDir dir("attach");
    std::ofstream(dir / "broken.cue") << "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream(dir / "notes.txt") << "hello";
    ASSERT_EQ(::mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    // 99 one-sector audio tracks: more than the library's track tables hold.
    std::string many = "FILE \"many.bin\" BINARY\n";
    // Track i starts at sector i-1. For example, i=76 gives 00:01:00, which is 75 frames, so
    // sector 75. The 99 tracks therefore end at sector 98.
    for (int i = 1; i <= 99; ++i) {
        char track[64];
        std::snprintf(track, sizeof track, "  TRACK %02d AUDIO\n    INDEX 01 00:%02d:%02d\n", i, (i - 1) / 75,
                      (i - 1) % 75);
        many += track;
    }
    std::ofstream(dir / "many.cue") << many;
    // 100 raw sectors, enough to hold all 99 one-sector tracks.
    std::ofstream(dir / "many.bin", std::ios::binary) << std::string(100 * kRawSectorSize, '\0');
    publish('G', drives::DriveType::CdRom, "qpxmport");
    char letter = 0;
    std::string error;
    // mixed.cue sits at F, so attaching it again is refused as a duplicate.
    ASSERT_TRUE(attach_image(test_discs().mixed.cue, 'F', letter, error)) << error;
    const auto before = drives::logical_drives();

    struct Case {
        std::filesystem::path image;
        std::optional<char> letter;
        const char* reason;
    } cases[] = {
        {test_discs().mixed.cue, std::nullopt, "attached already as F:"},
        {test_discs().other.cue, 'G', "G: is in use by qpxmport"},
        {test_discs().other.cue, '3', "not a drive letter"},
        {dir / "broken.cue", std::nullopt, "cannot be read"},
        {dir / "notes.txt", std::nullopt, "not a disc image"},
        {dir / "absent.cue", std::nullopt, "no such image file"},
        {dir / "pipe.cue", std::nullopt, "pipe.cue: not a regular file"},
        {dir / "many.cue", std::nullopt, "the disc has 99 tracks; the library's track tables hold at most 70"},
    };
    for (const Case& c : cases) {
        // Cleared each time, so the reason found must come from this call.
        error.clear();
        EXPECT_FALSE(attach_image(c.image, c.letter, letter, error)) << c.image;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(drives::logical_drives(), before);
}

TEST_F(DriveRegistration, DetachTakesImagesBackButNotEmulatedDrives) {
    // G stands for an emulated drive of the port host. Detach must refuse it with "emulated", and
    // must refuse Q, which has no entry.
    publish('G', drives::DriveType::CdRom, "qpxmport");
    char letter = 0;
    std::string error;
    ASSERT_TRUE(attach_image(test_discs().mixed.cue, std::nullopt, letter, error)) << error;
    EXPECT_FALSE(detach_drive('G', error));
    EXPECT_NE(error.find("emulated"), std::string::npos);
    EXPECT_FALSE(detach_drive('Q', error));
    ASSERT_TRUE(detach_drive(letter, error)) << error;
    EXPECT_FALSE(drives::entry(letter));
    EXPECT_TRUE(drives::entry('G'));
}

TEST_F(DriveRegistration, ScanLettersNewDrivesAndDropsVanishedOnes) {
    char image_letter = 0;
    std::string error;
    ASSERT_TRUE(attach_image(test_discs().mixed.cue, std::nullopt, image_letter, error)) << error;
    // The image takes D first, so physical drives are lettered from E.
    ASSERT_EQ(image_letter, 'D');

    auto first = register_physical_drives({"/dev/sr0", "/dev/sr1"});
    ASSERT_EQ(first.added.size(), 2u);
    EXPECT_EQ(first.added[0].letter, 'E');
    EXPECT_EQ(first.added[1].letter, 'F');
    // The same list adds nothing, because both devices already have letters.
    EXPECT_TRUE(register_physical_drives({"/dev/sr0", "/dev/sr1"}).added.empty());  // nothing new

    // sr0 is missing from the list, so its entry at E goes while sr1 keeps F.
    auto second = register_physical_drives({"/dev/sr1"});
    ASSERT_EQ(second.removed.size(), 1u);
    EXPECT_EQ(second.removed[0].device, "/dev/sr0");
    EXPECT_TRUE(second.added.empty());
    EXPECT_FALSE(drives::entry('E'));
    EXPECT_EQ(drives::entry('F')->device, "/dev/sr1");
    EXPECT_TRUE(drives::entry('D'));  // images are not physical drives

    // A drive coming back gets the letter it had while that is free; a drive
    // on a SCSI port keeps its letter, present or not, and gets no second one.
    publish('K', drives::DriveType::CdRom, "/dev/sr7");
    // L carries a SCSI address, so it stays lettered whether or not its device is listed.
    drives::DriveEntry on_port{'L', drives::DriveType::CdRom, drives::ScsiAddress{0, 0, 1, 0}, "/dev/sr8"};
    ASSERT_EQ(drives::publish(on_port), reg::kSuccess);
    // The second argument gives remembered letters. sr0 gets E back because E is free. sr7 already
    // holds K, so it is not given Z. Only one drive is added.
    auto third = register_physical_drives({"/dev/sr0", "/dev/sr1", "/dev/sr7"}, {{"/dev/sr0", 'E'}, {"/dev/sr7", 'Z'}});
    ASSERT_EQ(third.added.size(), 1u);
    EXPECT_EQ(third.added[0].letter, 'E');
    EXPECT_TRUE(third.removed.empty());
    EXPECT_EQ(drives::entry('K')->device, "/dev/sr7");
    EXPECT_EQ(drives::entry('L')->device, "/dev/sr8");
    // Only sr8 is listed, so sr0 at E, sr1 at F and sr7 at K are removed (three entries). L stays
    // and gets no second letter.
    auto fourth = register_physical_drives({"/dev/sr8"}, {{"/dev/sr0", 'E'}});
    EXPECT_TRUE(fourth.added.empty());
    EXPECT_EQ(fourth.removed.size(), 3u);
    EXPECT_EQ(drives::entry('L')->device, "/dev/sr8");
}

// Runs qpxdisc through the shell. Exit code 0 means done, 1 means refused, 2 means an unknown
// command.
TEST_F(DriveRegistration, CommandAttachesListsAndDetaches) {
    const std::string qpxdisc = testing::program_path("qpxdisc").string();
    const std::string cue = test_discs().mixed.cue.string();
    std::string out;
    // A lowercase h: is accepted and printed back as H:.
    ASSERT_EQ(testing::run_command(qpxdisc + " attach '" + cue + "' h:", &out), 0) << out;
    EXPECT_EQ(out, "H:\n");
    out.clear();
    ASSERT_EQ(testing::run_command(qpxdisc + " list", &out), 0);
    EXPECT_EQ(out, "H: " + std::filesystem::canonical(cue).string() + " (image)\n");
    out.clear();
    // 2>&1 brings the refusal message from stderr into out.
    EXPECT_EQ(testing::run_command(qpxdisc + " attach '" + cue + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("attached already as H:"), std::string::npos) << out;
    EXPECT_EQ(testing::run_command(qpxdisc + " detach H:"), 0);
    EXPECT_EQ(testing::run_command(qpxdisc + " detach H: 2>/dev/null"), 1);
    EXPECT_EQ(testing::run_command(qpxdisc + " frobnicate 2>/dev/null"), 2);
}

}  // namespace
}  // namespace qpx::cdrom
