/*
 * Builds the inputs the management program's tests share: container files written through the
 * driver tests' container helpers, catalogue records added and read back through the driver's C
 * interface, the English string table, and a bus listener preset for the program's broadcasts.
 * Records use the text form path, default drive letter, "0", "0" and an empty last field, which
 * catalogue writes and record_text returns unchanged.
 */
#include "manager_fixtures.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "notify/notifications.h"
#include "qpx/container/format.h"
#include "qpxdrv.h"
#include "support/child_process.h"
#include "support/container_fixtures.h"

namespace qpx::manager::test {
namespace fs = std::filesystem;
namespace qc = qpx::container;

// The parent folders are made first, so paths such as "First/First.qim" can sit in a folder of
// their own.
void make_container(const fs::path& path, std::uint32_t sectors) {
    fs::create_directories(path.parent_path());
    driver::test::write_single_track(path, qc::ContainerType::normal_blocks, driver::test::numbered_sectors(sectors));
}

void make_header_only(const fs::path& path, int megabytes) {
    fs::create_directories(path.parent_path());
    driver::test::write_header_only(path, qc::ContainerType::plain, 64 * 2048);
    // Megabytes become bytes by a shift of 20: 3 gives 3145728. Zero keeps the file at the
    // header's size.
    if (megabytes > 0) fs::resize_file(path, static_cast<std::uintmax_t>(megabytes) << 20);
}

void make_foreign_signature(const fs::path& path) {
    make_header_only(path);
    const std::string foreign = "QIM V2.0";
    // The header stays readable; only the bytes at the signature offset are replaced by this text.
    driver::test::patch_bytes(path, qc::kOffSignature,
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(foreign.data()),
                                                            foreign.size()));
}

std::vector<std::uint8_t> expected_sector(std::uint32_t s) {
    // s + 1 numbered sectors are built so that sector s exists; expected_sector(16) builds 17 and
    // returns the last.
    return driver::test::sector_bytes(driver::test::numbered_sectors(s + 1), s);
}

int catalogue(const fs::path& path, char default_drive) {
    std::string record = path.string() + ",";
    // The default ' ' leaves the letter field empty, giving "path,,0,0,"; 'F' gives "path,F,0,0,".
    if (default_drive != ' ') record += default_drive;
    record += ",0,0,";
    const int n = QPXAddContainer(record.c_str());
    // A refused entry throws, so a test fails at once instead of carrying on with a bad number.
    if (n <= 0) throw std::runtime_error("cannot catalogue " + path.string());
    return n;
}

std::string record_text(int index) {
    std::vector<char> buf(4096);
    // Any non-zero result becomes an empty string, which the tests read as "no such entry".
    return QPXGetContainerIndex(index, buf.data(), static_cast<std::uint32_t>(buf.size())) == 0 ? buf.data() : "";
}

const ui::StringTable& english() {
    // A function-local static, built on the first call and shared by every later one.
    static const ui::StringTable table(qpxmng_strings, ui::Language::English);
    return table;
}

BusListener::BusListener(std::size_t expected)
    : BroadcastListener({notify::Message::ImageChanged, notify::Message::IndexChanged, notify::Message::DriveChanged,
                         notify::Message::ImageAdded, notify::Message::ImageDeleted, notify::Message::ShowTrayIcon},
                        expected, std::chrono::milliseconds(300)) {}

}  // namespace qpx::manager::test
