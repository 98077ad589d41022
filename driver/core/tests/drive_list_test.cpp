// The drive list as the registry holds it.
#include <gtest/gtest.h>

#include <string>

#include "qpx/driver/registry_drive_list.h"
#include "registry/registry.h"
#include "support/temp_dir.h"

namespace qpx::driver {
namespace {

// Before the key exists, the read reports missing and still empties the output string, so a caller
// never keeps stale text from an earlier read.
TEST(RegistryDriveList, ReadsTheValueAndTellsAMissingOneApart) {
    testing::ScopedMachineRoot root;
    RegistryDriveList list;
    std::string text = "stale";
    EXPECT_EQ(list.read_container_files(text), DriveListStatus::missing);
    EXPECT_EQ(text, "");

    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::LocalMachine, "SOFTWARE\\Calder\\Quoplex CD-ROM", key), reg::kSuccess);
    // A key that exists but has no ContainerFiles value still counts as missing. Once the value is
    // set, the read reports ok and returns it unchanged, trailing separators included.
    EXPECT_EQ(list.read_container_files(text), DriveListStatus::missing);
    ASSERT_EQ(key.set_string("ContainerFiles", "/data/a.qim;;"), reg::kSuccess);
    EXPECT_EQ(list.read_container_files(text), DriveListStatus::ok);
    EXPECT_EQ(text, "/data/a.qim;;");
}

}  // namespace
}  // namespace qpx::driver
