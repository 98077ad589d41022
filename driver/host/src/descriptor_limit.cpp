/*
 * Reads and raises the process's RLIMIT_NOFILE soft limit and estimates free descriptors by
 * counting the entries of /proc/self/fd against it.
 */
#include "descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

namespace qpx::host {
namespace {

std::size_t soft_limit() {
    rlimit limit{};
    // A failed getrlimit is treated like an unlimited soft limit: both give SIZE_MAX.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Open descriptors, counted in /proc/self/fd (without the one reading it).
std::size_t open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    // One entry is the directory's own descriptor; if /proc cannot be opened, none are counted.
    return count > 0 ? count - 1 : 0;
}

}  // namespace

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return soft_limit();
}

std::size_t free_descriptors() {
    const std::size_t limit = soft_limit();
    if (limit == SIZE_MAX) return SIZE_MAX;
    const std::size_t used = open_descriptors();
    // Clamped at 0 when more are open than the limit allows.
    return used < limit ? limit - used : 0;
}

}  // namespace qpx::host
