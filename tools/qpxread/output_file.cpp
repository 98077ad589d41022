/*
 * Writes a copy either straight to standard output or a non-regular file, or to a hidden temporary
 * file beside the target that finish syncs, closes and renames over it, so the target changes only
 * once the copy is complete. The calls run in order: open, then write any number of times, then
 * finish; the destructor abandons whatever finish did not complete and removes the temporary.
 * While a temporary exists its path is also held for a signal handler, which removes it if the
 * program is interrupted.
 */
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qpx::read_tool {
namespace {

// Joins the name shown to the user with the system's text for the error number.
std::string reason(const std::string& name, int error) { return name + ": " + std::strerror(error); }

// The temporary file being written, for a signal that ends the program
// before the copy is complete: the handler removes it.
char g_pending[PATH_MAX + 1];
// Cleared before the path is copied and set only afterwards, so the handler never reads a
// half-written path.
volatile sig_atomic_t g_has_pending = 0;

// Only unlink, signal and raise are used here; resetting to the default and raising again ends the
// process with the same signal.
extern "C" void remove_pending_and_die(int sig) {
    if (g_has_pending) ::unlink(g_pending);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A path longer than PATH_MAX is not registered, so such a temporary is not removed on a signal.
void register_pending(const std::string& path) {
    g_has_pending = 0;
    if (path.size() > PATH_MAX) return;
    std::memcpy(g_pending, path.c_str(), path.size() + 1);
    g_has_pending = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

void clear_pending() { g_has_pending = 0; }

// "disc.iso" gives ".", "/disc.iso" gives "/", and "out/disc.iso" gives "out".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can only be read by setting it, so it is set and restored; with a mask of 022 the result
// is 0644.
mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// owns_fd_ false keeps finish and abandon from closing descriptor 1.
std::unique_ptr<OutputFile> OutputFile::standard_output() {
    auto out = std::unique_ptr<OutputFile>(new OutputFile(STDOUT_FILENO, "standard output", {}, {}));
    out->owns_fd_ = false;
    return out;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no output file named";
        return nullptr;
    }
    // A link is followed, as writing through it would: the copy replaces
    // the file it names, and the link stays.
    std::string target = path;
    struct stat st {};
    // lstat sees the link itself; realpath resolves the whole chain to the final file, which
    // becomes the target.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) {
            error = reason(path, errno) + " (a link whose target cannot be reached)";
            return nullptr;
        }
        target = resolved;
    }

    // ENOENT means the file is new; any other stat failure is refused.
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = reason(path, errno);
        return nullptr;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = reason(path, EISDIR);
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket: written as it is, never replaced.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = reason(path, errno);
            return nullptr;
        }
        struct stat opened {};
        // If fstat fails or the opened file is still not regular, it is written in place with no
        // temporary.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
            return std::unique_ptr<OutputFile>(new OutputFile(fd, path, {}, {}));
        // It became a regular file meanwhile: replace it as one.
        st = opened;
        ::close(fd);
    }

    // The temporary sits in the target's folder so the final rename stays within one file system;
    // "out/disc.iso" gives "out/.disc.iso.qpxread-XXXXXX".
    std::string temporary = folder_of(target) + "/." + base_of(target) + ".qpxread-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = reason(path, errno) + " (no temporary file can be made beside it)";
        return nullptr;
    }
    register_pending(temporary);
    if (exists) {
        // The copy keeps the replaced file's owner (where allowed) and permissions.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* another user's file: ours then */ }
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, creation_mode());
    }
    // name_ keeps the path as given, for messages; target_ is the resolved file the rename
    // replaces.
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path, std::move(target), std::move(temporary)));
}

OutputFile::~OutputFile() { abandon(); }

// Loops over short writes and retries on EINTR; a failure returns false without abandoning,
// leaving that to the caller or the destructor.
bool OutputFile::write(const void* data, std::size_t size, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = reason(name_, errno);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A second call finds fd_ at -1 and fails; without a temporary, an EINTR from close counts as
// success.
bool OutputFile::finish(std::string& error) {
    if (fd_ < 0) {
        error = name_ + ": already closed";
        return false;
    }
    if (temporary_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (owns_fd_ && ::close(fd) != 0 && errno != EINTR) {
            error = reason(name_, errno);
            return false;
        }
        return true;
    }
    // Any failure from here on removes the temporary and leaves the target as it was.
    if (::fsync(fd_) != 0) {
        error = reason(name_, errno);
        abandon();
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) {
        error = reason(name_, errno);
        abandon();
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = reason(name_, errno);
        abandon();
        return false;
    }
    // Clearing the temporary stops the destructor's abandon from unlinking the renamed file.
    clear_pending();
    temporary_.clear();
    return true;
}

// Can be called more than once: fd_ at -1 and an empty temporary make later calls do nothing.
void OutputFile::abandon() {
    if (fd_ >= 0 && owns_fd_) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        clear_pending();
        temporary_.clear();
    }
}

}  // namespace qpx::read_tool
