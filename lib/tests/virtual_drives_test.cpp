/*
 * Checks the library's view of the emulated drives, its drive-count calls and its Red Book time
 * conversion. Each drive test first publishes ports and drives through the fixture. It then asks
 * the QPX calls for the port, the letter mask, the letter lists in three orders and the unit
 * behind a letter. The drive-count tests also read back the service key and run the catalogue
 * program to see what reached the registry.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lib_fixture.h"

namespace qpx::testing {
namespace {

using VirtualDrivesTest = LibraryTest;

TEST_F(VirtualDrivesTest, EmulatedDrivesAreFoundAmongOtherLetters) {
    ASSERT_EQ(drives::publish_scsi_port(0, "atapi"), reg::kSuccess);
    publish_virtual_drive('G', 0);  // port 1
    publish_virtual_drive('E', 1);
    drives::DriveEntry real{'F', drives::DriveType::CdRom, drives::ScsiAddress{0, 0, 1, 0}, "/dev/sr0"};
    ASSERT_EQ(drives::publish(real), reg::kSuccess);
    drives::DriveEntry disk{'C', drives::DriveType::Fixed, std::nullopt, "/"};
    ASSERT_EQ(drives::publish(disk), reg::kSuccess);

    EXPECT_EQ(QPXGetNTScsiPort(), 1);
    const int32_t mask = QPXGetDriveMask();
    // The mask keeps one bit per letter, A as bit 0, and clears only the emulated drives' letters:
    // E is bit 4 and G is bit 6, while the real CD-ROM F and the fixed disk C stay set.
    EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFFFFFFFu & ~(1u << 4) & ~(1u << 6));

    char buf[28];
    // Every mode returns the same mask. Mode 0 lists letters alphabetically and mode 2 by drive
    // number, where G is drive 0 and E is drive 1.
    EXPECT_EQ(QPXGetDriveLetters(buf, 0), mask);
    EXPECT_STREQ(buf, "EG") << "letter order";
    EXPECT_EQ(QPXGetDriveLetters(buf, 2), mask);
    EXPECT_STREQ(buf, "GE") << "drive-number order";

    // Container files are one field per drive between semicolons: drive 0's field is empty and
    // drive 1's holds /c/b.qim, so mode 1 lists only E.
    ASSERT_EQ(QPXSetContainerFiles(";/c/b.qim;"), 0);
    EXPECT_EQ(QPXGetDriveLetters(buf, 1), mask);
    EXPECT_STREQ(buf, "E") << "drive 1 holds a container";

    // Letters match in either case, so 'g' finds drive 0; anything that is not an emulated drive
    // gives -1.
    EXPECT_EQ(QPXGetDriveUnit('g'), 0);
    EXPECT_EQ(QPXGetDriveUnit('E'), 1);
    EXPECT_EQ(QPXGetDriveUnit('F'), -1) << "a real CD-ROM drive is no emulated drive";
    EXPECT_EQ(QPXGetDriveUnit('3'), -1);
}

TEST_F(VirtualDrivesTest, WithoutTheDriverNothingIsFound) {
    // The buffer starts non-empty so the test can see the failing call empty it.
    char buf[28] = "junk";
    EXPECT_EQ(QPXGetNTScsiPort(), -1);
    EXPECT_EQ(QPXGetDriveMask(), -1);
    EXPECT_EQ(QPXGetDriveLetters(buf, 0), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(QPXGetDriveUnit('G'), -1);
}

TEST_F(VirtualDrivesTest, PortNumbersComeFromThePortNamesAndGapsEndTheDriveOrder) {
    // Ports 0 to 9 carry another adapter's name, so port 10 has to be found by the number in its
    // name rather than by the names' order.
    for (int p = 0; p < 10; ++p) ASSERT_EQ(drives::publish_scsi_port(p, "other"), reg::kSuccess);
    publish_virtual_drive('K', 0, 10);  // "Scsi Port 10" sorts before "Scsi Port 2"
    publish_virtual_drive('M', 2, 10);  // drive 1 has no letter
    EXPECT_EQ(QPXGetNTScsiPort(), 10);
    char buf[28];
    // Drive-number order stops at the first missing drive: drive 1 has no letter, so M at drive 2
    // is never reached and its unit is not found either.
    QPXGetDriveLetters(buf, 2);
    EXPECT_STREQ(buf, "K");
    EXPECT_EQ(QPXGetDriveUnit('M'), -1);

    // Drives past the letters' room never write beyond the buffer.
    publish_virtual_drive('Z', 40, 10);
    // Filling all 28 bytes with 'x' makes a missing terminator show up as a failed string compare.
    std::memset(buf, 'x', sizeof buf);
    QPXGetDriveLetters(buf, 2);
    EXPECT_STREQ(buf, "K");
}

TEST_F(VirtualDrivesTest, DriveCountIsWrittenForTheProgramsAndTheDriver) {
    // The library's own count starts at 2, so asking for 2 again writes nothing to the service
    // key.
    set_catalogue_dword("NumberOfCDROMs", 2);
    EXPECT_EQ(QPXChangeNumberOfDrives(2, 'G'), 0);
    EXPECT_EQ(dword_of(kServiceKey, "NumberOfCDROMs"), 0xDEADBEEFu) << "same count: nothing written";
    // A count of 0 succeeds and leaves the count at 2.
    EXPECT_EQ(QPXChangeNumberOfDrives(0, 0), 0);
    EXPECT_EQ(QPXGetNumberOfUnits(), 2);

    EXPECT_EQ(QPXChangeNumberOfDrives(4, 'k'), 0);
    EXPECT_EQ(QPXGetNumberOfUnits(), 4);
    EXPECT_EQ(dword_of(kServiceKey, "NumberofCDROMs"), 4u);
    std::string first;
    // The first letter is stored upper-case even though 'k' was given.
    EXPECT_EQ(reg::read_string(reg::Hive::LocalMachine, kServiceKey, "FirstDriveLetter", first), reg::kSuccess);
    EXPECT_EQ(first, "K") << "the port host gives its drives letters from here on";

    // With the service key made unwritable the call reports 2, yet the library's count has already
    // moved to 6 and the service key keeps 4.
    protect(kServiceKey);
    EXPECT_EQ(QPXChangeNumberOfDrives(6, 0), 2);
    EXPECT_EQ(QPXGetNumberOfUnits(), 6) << "the library key was written first";
    EXPECT_EQ(dword_of(kServiceKey, "NumberOfCDROMs"), 4u);
}

TEST_F(VirtualDrivesTest, ACountThePortHostWouldRefuseIsRefusedUnwritten) {
    set_catalogue_dword("NumberOfCDROMs", 2);
    // Both a far too large count and one past QPX_MAX_DRIVES are refused with 4, and nothing is
    // written anywhere.
    EXPECT_EQ(QPXChangeNumberOfDrives(100000, 0), 4);
    EXPECT_EQ(QPXChangeNumberOfDrives(QPX_MAX_DRIVES + 1, 0), 4);
    EXPECT_EQ(QPXGetNumberOfUnits(), 2);
    EXPECT_EQ(dword_of(kServiceKey, "NumberOfCDROMs"), 0xDEADBEEFu);

    // The catalogue program says so, with the limit, and changes nothing.
    const auto err = root_.path() / "set-drives.err";
    // The program's standard error goes to a file so its text can be searched for the limit's
    // number.
    const int status = std::system(("'" + program_path("qpxcatalogue").string() + "' set-drives 100000 2>'" +
                                    err.string() + "'").c_str());
    EXPECT_NE(status, 0);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find(std::to_string(QPX_MAX_DRIVES)), std::string::npos) << said;
    EXPECT_EQ(QPXGetNumberOfUnits(), 2);

    // Exactly QPX_MAX_DRIVES is still accepted and reaches the service key.
    EXPECT_EQ(QPXChangeNumberOfDrives(QPX_MAX_DRIVES, 0), 0);
    EXPECT_EQ(dword_of(kServiceKey, "NumberOfCDROMs"), static_cast<std::uint32_t>(QPX_MAX_DRIVES));
}

// Red Book time packs minutes, seconds and frames into bytes 2, 1 and 0, at 75 frames a second,
// starting 150 frames before sector 0. So sector 0 is 00:02:00, sector 16 is 166 frames or
// 00:02:16, and 355350 is 355500 frames or 79:00:00. Sector 449849 gives 99:59:74, while -150 and
// anything earlier give 0.
TEST(Redbook, ConvertsBetweenSectorsAndPackedTime) {
    struct Case {
        int32_t lba;
        uint32_t msf;
    } cases[] = {{0, 0x00000200}, {16, 0x00000210}, {355350, 0x004F0000}, {-150, 0}, {74, 0x0000024A},
                 {449849, 0x00633B4A} /* 99:59:74 */};
    for (const auto& c : cases) {
        EXPECT_EQ(QPXCvtToRedbook(c.lba), c.msf) << c.lba;
        EXPECT_EQ(QPXCvtFromRedbook(c.msf), c.lba) << std::hex << c.msf;
    }
    EXPECT_EQ(QPXCvtToRedbook(-151), 0u) << "before the disc's start";
}

}  // namespace
}  // namespace qpx::testing
