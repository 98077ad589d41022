/*
 * Finds the container file that the driver's drive list gives for a drive letter, opens it in this
 * process, and reads user sectors from it. open_listed_container maps the letter to a unit and
 * fetches the whole list text through drive_list. It then asks the driver for that unit's entry
 * and opens the path with the signature check off. read_user_sectors reads from the returned
 * container through a cache owned by the calling thread.
 */
#include "local_medium.h"

#include <string>
#include <vector>

#include "qpx/container/format.h"
#include "qpxdrv.h"

namespace qpx::fuse_view {
namespace {

constexpr int kListRead = 0;
constexpr int kListTooSmall = 1;

// The drive list text; empty when it cannot be read.
std::string drive_list() {
    // The buffer starts at 4096 bytes and grows fourfold on each "too small" answer. After seven
    // growths it reaches 64 MiB (2^12 · 4^7 = 2^26); a further "too small" then gives up with an
    // empty string, as does any other result.
    std::vector<char> buffer(4096);
    for (;;) {
        const int r = QPXGetContainerFiles(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (r == kListRead) return buffer.data();
        if (r != kListTooSmall || buffer.size() >= (std::size_t{64} << 20)) return {};
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace

std::shared_ptr<const container::Container> open_listed_container(char letter) {
    const int unit = QPXGetDriveUnit(letter);
    if (unit < 0) return nullptr;
    const std::string list = drive_list();
    if (list.empty()) return nullptr;
    std::vector<char> path(list.size() + 1);
    if (QPXGetContainerFromPosition(list.c_str(), unit, path.data(), static_cast<std::uint32_t>(path.size())) != 1 ||
        path[0] == '\0')
        return nullptr;
    // The drive serves a container whatever its signature says; so does the view.
    container::OpenOptions options;
    options.check_signature = false;
    std::shared_ptr<const container::Container> medium;
    if (container::Container::open(path.data(), medium, options)) return nullptr;
    return medium;
}

std::error_code read_user_sectors(const container::Container& medium, std::uint32_t lba, std::uint32_t count,
                                  std::span<std::uint8_t> out) {
    thread_local container::BlockCache cache;
    // Only the first count × kUserSectorSize bytes of out are filled, so out must hold at least
    // that many. size_t{count} widens before multiplying, so the product cannot wrap in 32 bits.
    return medium.read_sectors(lba, out.first(std::size_t{count} * container::kUserSectorSize), cache);
}

}  // namespace qpx::fuse_view
