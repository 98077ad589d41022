// libiscsi's own conformance tests (iscsi-test-cu) against the port host's
// iSCSI target serving a disc: tests/iscsi_conformance.sh runs the families
// that apply to a read-only CD-ROM logical unit and fails on any failure
// outside the tests it lists as not applying.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disc_support.h"
#include "iscsi_credentials.h"
#include "support/port_host_process.h"
#include "qpxdrv.h"
#include "support/temp_dir.h"

namespace qpx::testing {
namespace {

std::filesystem::path conformance_script() {
    return std::filesystem::path(QPX_SOURCE_DIR) / "tests" / "iscsi_conformance.sh";
}

TEST(IscsiConformance, LibiscsiTestsPassOnTheCdLun) {
    ASSERT_EQ(run_command("command -v iscsi-test-cu >/dev/null"), 0) << "iscsi-test-cu is missing (libiscsi-bin)";
    ScopedMachineRoot root;
    configure_port_host(1);
    ASSERT_EQ(QPXSetContainerFiles(";"), 0);
    PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    const std::string portal = iscsi_portal();
    ASSERT_FALSE(portal.empty()) << host.log();
    std::string error;
    const auto credentials = host::read_iscsi_credentials(host::iscsi_credentials_path(), error);
    ASSERT_TRUE(credentials) << error;
    ASSERT_NE(QPXInsert(0, small_compressed_disc().container.c_str()), 0) << host.log();

    const std::string url = "iscsi://" + credentials->user + "%" + credentials->secret + "@" + portal +
                            "/iqn.2026-12.org.quoplex:drive-g/0";
    std::string out;
    const int status = run_command("bash '" + conformance_script().string() + "' --ours '" + url + "' 2>&1", &out);
    EXPECT_EQ(status, 0) << out << host.log();
    EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
}  // namespace qpx::testing
