// libiscsi's command-line tools against the target.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "target_fixture.h"

namespace qpx::iscsi::test {
namespace {

using qpx::testing::run_command;

// Runs the libiscsi command-line programs through run_command against a fresh TargetFixture, with
// stderr merged into the captured output by 2>&1. Each test needs exit status 0 and then searches
// the text for expected substrings. This one needs a Target line for each of drives g and h, and
// the portal followed by its ",1" group tag.
TEST(InitiatorTools, IscsiLsListsEveryDrive) {
    TargetFixture f;
    std::string out;
    ASSERT_EQ(run_command("iscsi-ls iscsi://" + f.portal() + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("Target:" + f.target('g')), std::string::npos) << out;
    EXPECT_NE(out.find("Target:" + f.target('h')), std::string::npos) << out;
    EXPECT_NE(out.find("Portal:" + f.portal() + ",1"), std::string::npos) << out;
}

TEST(InitiatorTools, IscsiInqShowsTheStandardAndVitalProductDataPages) {
    TargetFixture f;
    struct Case {
        std::string options;
        std::string expected;
    };
    // Plain iscsi-inq gives the standard page. "-e 1" asks for vital product data and "-c" picks
    // the page in decimal: 0 lists the pages, and 128 and 131 are pages 0x80 and 0x83.
    const std::vector<Case> cases = {
        {"", "Peripheral Device Type:MMC"},
        {"-e 1 -c 0", "Page:0x80 UNIT_SERIAL_NUMBER"},
        {"-e 1 -c 128", "Unit Serial Number"},
        {"-e 1 -c 131", "Page Code:(0x83) DEVICE_IDENTIFICATION"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(run_command("iscsi-inq " + c.options + " " + f.url('g') + " 2>&1", &out), 0) << c.options << "\n" << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.options << "\n" << out;
    }
}

TEST(InitiatorTools, IscsiReadCapacity16ShowsTheLastSector) {
    TargetFixture f;
    std::string out;
    ASSERT_EQ(run_command("iscsi-readcapacity16 " + f.url('g') + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("LOGICAL BLOCK LENGTH IN BYTES:2048"), std::string::npos) << out;
    // With 600 sectors the total is 600 * 2048 = 1228800 bytes.
    EXPECT_NE(out.find("Total size:" + std::to_string(kSectors * 2048)), std::string::npos) << out;
}

}  // namespace
}  // namespace qpx::iscsi::test
