/*
 * Makes a path absolute against the current folder without its "." parts, and rewrites a catalogue
 * record so that its first field holds that absolute path.
 */
#include "absolute_path.h"

#include <filesystem>

#include "catalogue_store.h"

namespace qpx::lib {

std::string absolute_path(std::string_view path) {
    if (path.empty()) return {};
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return {};
    std::filesystem::path out;
    for (const auto& part : whole)
        if (part != ".") out /= part;
    return out.string();
}

std::string record_with_absolute_path(std::string_view record) {
    const std::string_view path = record_path(record);
    if (path.empty()) return std::string(record);
    const std::string absolute = absolute_path(path);
    if (absolute.empty()) return {};
    // Everything from the first comma on stays as it was, behind the new path.
    return absolute + std::string(record.substr(path.size()));
}

}  // namespace qpx::lib
