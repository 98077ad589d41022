/*
 * Publishes a small text file in one step: the text goes to path.tmp, which is then renamed over
 * path.
 */
#include "run_file.h"

#include <fstream>
#include <system_error>

namespace qpx::host {

bool write_run_file(const std::filesystem::path& path, const std::string& text, std::string& error) {
    const std::filesystem::path temp = path.string() + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        // Flushing before the check makes write errors show up here, before the rename.
        out.flush();
        if (!out) {
            error = "cannot write " + temp.string();
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        // The temporary file is removed on a failed rename as well.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace qpx::host
