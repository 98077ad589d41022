#include "registry_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace qpx::fuse_view {

RegistryWatch::RegistryWatch(const std::filesystem::path& folder, std::chrono::milliseconds unsettled)
    : unsettled_(unsettled) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // The hives keep a write-ahead log: commits write it, checkpoints the
    // hive itself, and a last connection closing removes the log.
    constexpr std::uint32_t kWrites = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO;
    if (inotify_add_watch(fd_, folder.c_str(), kWrites) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RegistryWatch::~RegistryWatch() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t RegistryWatch::changes() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return changes_;
    alignas(inotify_event) char events[4096];
    bool written = false;
    for (;;) {
        const ssize_t n = ::read(fd_, events, sizeof events);
        if (n > 0) {
            written = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: nothing more queued. Another failure counts as a write,
        // so none goes unseen.
        if (n < 0 && errno != EAGAIN) written = true;
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (written) written_ = now;
    if (written || (written_ != std::chrono::steady_clock::time_point{} && now - written_ < unsettled_)) ++changes_;
    return changes_;
}

}  // namespace qpx::fuse_view
