/*
 * Finds, checks, reads and removes the activity log. Every function works out the path again
 * through log_file_path, so a change to the installation path takes effect on the next call.
 */
#include "log_file.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "machine/machine_root.h"
#include "qpxdrv.h"

namespace qpx::manager {
namespace fs = std::filesystem;

fs::path log_file_path() {
    std::vector<char> buf(4096);
    // This falls back to the data folder when the library call fails or returns an empty path.
    if (QPXGetInstallPath(buf.data(), static_cast<std::uint32_t>(buf.size())) == 0 && buf[0] != '\0')
        return fs::path(buf.data()) / "Quoplex.log";
    return machine::data_dir() / "Quoplex.log";
}

bool log_file_exists() {
    std::error_code ec;
    return fs::is_regular_file(log_file_path(), ec);
}

std::string read_log_file() {
    std::ifstream in(log_file_path(), std::ios::binary);
    // If the file can't be opened, the stream reads nothing and the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool delete_log_file() {
    std::error_code ec;
    fs::remove(log_file_path(), ec);
    // The error from remove is ignored. The result only checks that the file is absent, so a log
    // that never existed counts as deleted.
    return !fs::exists(log_file_path(), ec);
}

}  // namespace qpx::manager
