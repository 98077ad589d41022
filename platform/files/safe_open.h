// Opening files whose names come from users or from stored data (containers,
// wave files, cue sheets, parameter files, journals) without ever blocking on
// what is not a regular file: a FIFO, a device or a socket in the named place
// is refused at once instead of hanging the caller.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace qpx::files {

// Errors of this module beside the errno values.
enum class OpenError {
    not_regular_file = 1,  // the path names a FIFO, device, socket or folder
    bad_name,              // a name meant to stay inside a folder is empty, holds "/" or is "." / ".."
};
const std::error_category& open_error_category();
std::error_code make_error_code(OpenError e);

// Opens `path` read-only (close-on-exec, blocking reads) when it is a regular
// file, following symbolic links. Returns the descriptor, or -1 with `ec` set.
int open_regular_file(const std::filesystem::path& path, std::error_code& ec);

// Opens `name`, a bare file name, inside `folder`: the name must not hold "/"
// or be "." or "..", and the file must be a regular file that is not a
// symbolic link, so a stored name can never reach a file outside the folder.
int open_regular_file_in(const std::filesystem::path& folder, std::string_view name, std::error_code& ec);

// Opens `path` for appending (created with mode 0600 when missing, close-on-
// exec) when it is, or becomes, a regular file; a FIFO or device in its place
// is refused without blocking.
int open_regular_file_for_append(const std::filesystem::path& path, std::error_code& ec);

}  // namespace qpx::files

template <>
struct std::is_error_code_enum<qpx::files::OpenError> : std::true_type {};
