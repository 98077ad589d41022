#include "container_deletion.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace qpx::manager {
namespace fs = std::filesystem;

namespace {

// The folder "Album" of "Album/Album.qim" (names compared ignoring case);
// never a folder merely holding the container among others' files.
bool is_own_folder(const fs::path& container) {
    const fs::path folder = container.parent_path();
    return !folder.empty() && folder.has_filename() &&
           strcasecmp(folder.filename().c_str(), container.stem().c_str()) == 0;
}

bool holds_only_dot_entries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().front() != '.') return false;
    return !ec;
}

}  // namespace

DeletionResult delete_container_files(const ContainerRecord& record, const DeletionPolicy& policy) {
    DeletionResult result;
    const fs::path file(record.entry.path);
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (record.own_icon) fs::remove(*record.own_icon, ec);
    for (const std::string& name : record.wave_files) fs::remove(folder / name, ec);

    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) {
            result.container_deleted = true;
            break;
        }
        result.error = std::strerror(errno);
        if (attempt < policy.attempts) {
            if (policy.wait) policy.wait(policy.pause);
            else std::this_thread::sleep_for(policy.pause);
        }
    }
    if (!result.container_deleted) return result;
    result.error.clear();

    if (is_own_folder(file) && holds_only_dot_entries(folder)) {
        std::error_code cwd_ec;
        if (fs::equivalent(fs::current_path(cwd_ec), folder, cwd_ec)) fs::current_path(folder.parent_path(), cwd_ec);
        // Dot entries are left to the file system: a folder still holding
        // them cannot be removed and stays, silently.
        result.folder_removed = ::rmdir(folder.c_str()) == 0;
    }
    return result;
}

}  // namespace qpx::manager
