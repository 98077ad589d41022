/*
 * Opens files so that a target that is not a regular file fails at once instead of blocking. Every
 * open asks for O_NONBLOCK. opened_or_error turns open's errno into an error code, and
 * keep_if_regular then checks with fstat that the descriptor is a regular file and clears
 * O_NONBLOCK again. Each failure closes the descriptor and reports either an errno in the generic
 * category or an OpenError in this module's category.
 */
#include "files/safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qpx::files {
namespace {

// Gives OpenError values their texts; together with make_error_code and the is_error_code_enum
// specialisation it lets `ec = OpenError::...` and comparisons with OpenError work.
class OpenErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "qpx-open"; }
    std::string message(int value) const override {
        switch (static_cast<OpenError>(value)) {
        case OpenError::not_regular_file: return "not a regular file";
        case OpenError::bad_name: return "not a plain file name";
        }
        return "unknown open error";
    }
};

// Checks that `fd` is a regular file and makes its reads blocking again.
// Closes it and returns -1 when it is not.
int keep_if_regular(int fd, std::error_code& ec) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = OpenError::not_regular_file;
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was only needed to get past open(); clearing it gives the caller ordinary
    // blocking reads. The descriptor is closed on failure so it never leaks.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        return -1;
    }
    ec.clear();
    return fd;
}

int opened_or_error(int fd, std::error_code& ec) {
    if (fd < 0) {
        // ELOOP from O_NOFOLLOW: the last component is a symbolic link.
        // ENXIO: a socket, or a FIFO opened for writing with no reader.
        // EISDIR: a folder opened for writing.
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) ec = OpenError::not_regular_file;
        else ec.assign(errno, std::generic_category());
        return -1;
    }
    return keep_if_regular(fd, ec);
}

}  // namespace

const std::error_category& open_error_category() {
    // One function-local object, so every code of this category refers to the same category.
    static const OpenErrorCategory category;
    return category;
}

std::error_code make_error_code(OpenError e) { return {static_cast<int>(e), open_error_category()}; }

int open_regular_file(const std::filesystem::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return opened_or_error(fd, ec);
}

int open_regular_file_in(const std::filesystem::path& folder, std::string_view name, std::error_code& ec) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        ec = OpenError::bad_name;
        return -1;
    }
    // An empty folder means the current directory.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        ec.assign(errno, std::generic_category());
        return -1;
    }
    const std::string file(name);
    // O_NOFOLLOW refuses a symbolic link, and the name holds no "/", so the name is the only
    // component that is looked up.
    const int fd = ::openat(dir, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    // close() may change errno, so errno is saved here and restored for opened_or_error to read.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return opened_or_error(fd, ec);
}

int open_regular_file_for_append(const std::filesystem::path& path, std::error_code& ec) {
    // With O_NONBLOCK, a FIFO that has no reader fails with ENXIO instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    return opened_or_error(fd, ec);
}

}  // namespace qpx::files
