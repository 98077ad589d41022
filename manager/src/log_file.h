// The shared activity log the log viewer shows: "Quoplex.log" in the
// installation folder, or in the machine's data folder when no
// installation folder is recorded.
#pragma once

#include <filesystem>
#include <string>

namespace qpx::manager {

std::filesystem::path log_file_path();
bool log_file_exists();
// The whole file; empty when it cannot be read.
std::string read_log_file();
// Removes the file; true when it is gone.
bool delete_log_file();

}  // namespace qpx::manager
