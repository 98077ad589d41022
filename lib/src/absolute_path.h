// Container paths as they are stored and sent: absolute, so that a path typed
// relative to the caller's folder names the same file for the port host and
// for every later program, whatever folder they run in.
#pragma once

#include <string>
#include <string_view>

namespace qpx::lib {

// `path` made absolute against the current folder, with "." parts dropped
// (".." parts are kept: through a symbolic link they lead elsewhere than
// their text says). Empty when `path` is empty or the current folder is gone.
std::string absolute_path(std::string_view path);

// The record with its first field (the container path) made absolute; the
// record as it is when its path is empty.
std::string record_with_absolute_path(std::string_view record);

}  // namespace qpx::lib
