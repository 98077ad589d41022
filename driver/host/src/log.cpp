/*
 * Sends the host's messages to standard error, or to syslog once log_to_syslog has run, with each
 * level mapped to a syslog priority. debug_logging reads QPX_DEBUG_LOG only once.
 */
#include "log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qpx::host {
namespace {

std::atomic<bool> g_syslog{false};
std::mutex g_stderr_mutex;

const char* label(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warning: return "warning";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
    }
    return "";
}

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::error: return LOG_ERR;
        case LogLevel::warning: return LOG_WARNING;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::debug: return LOG_DEBUG;
    }
    return LOG_INFO;
}

}  // namespace

bool debug_logging() {
    // The static is initialised once and thread-safely, so later changes to the environment are
    // ignored. Only the exact value "1" turns debug logging on.
    static const bool enabled = [] {
        const char* value = std::getenv("QPX_DEBUG_LOG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void log_to_syslog(const char* ident) {
    openlog(ident, LOG_PID, LOG_DAEMON);
    // Set after openlog, so messages switch to syslog only once it is opened.
    g_syslog = true;
}

void log_message(LogLevel level, const std::string& text) {
    if (g_syslog) {
        syslog(priority(level), "%s", text.c_str());
        return;
    }
    // Serialises writers so lines from concurrent threads stay whole on standard error.
    std::lock_guard lock(g_stderr_mutex);
    std::fprintf(stderr, "qpxmport: %s: %s\n", label(level), text.c_str());
    std::fflush(stderr);
}

}  // namespace qpx::host
