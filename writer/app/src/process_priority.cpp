/*
 * Maps the user's "ThreadPriority" setting onto the process nice value: 1 sets 19, any other
 * nonzero value asks for -10, and 0 or a setting that cannot be read leaves the priority alone.
 */
#include "process_priority.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>

#include "registry/registry.h"

namespace qpx::writer {
namespace {
constexpr const char* kSettingsKey = "Software\\Norbeck\\Quoplex 3\\Settings";
constexpr int kIdleNice = 19;
constexpr int kHighNice = -10;
}  // namespace

int apply_priority_setting() {
    std::uint32_t setting = 0;
    reg::Key key;
    if (reg::Key::open(reg::Hive::CurrentUser, kSettingsKey, reg::Access::Read, key) == reg::kSuccess &&
        key.query_dword("ThreadPriority", setting) != reg::kSuccess)
        setting = 0;
    if (setting == 1)
        setpriority(PRIO_PROCESS, 0, kIdleNice);
    else if (setting != 0)
        setpriority(PRIO_PROCESS, 0, kHighNice);  // refused without the right: stays normal
    // getpriority may rightly return -1, so errno is cleared first to let a caller tell that from
    // an error.
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

}  // namespace qpx::writer
