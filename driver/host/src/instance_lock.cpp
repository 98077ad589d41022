/*
 * Keeps one port host per machine root: acquire takes a non-blocking exclusive flock on the lock
 * file and keeps it through fd_. The pid file is written separately, and pid_written_ lets removal
 * touch only a file this object wrote.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "machine/machine_root.h"
#include "run_file.h"

namespace qpx::host {

std::filesystem::path InstanceLock::lock_path() { return machine::run_dir() / "qpxmport.lock"; }
std::filesystem::path InstanceLock::pid_path() { return machine::run_dir() / "qpxmport.pid"; }

bool InstanceLock::acquire(std::string& error) {
    std::filesystem::path path;
    try {
        path = lock_path();
    } catch (const std::exception& e) {
        error = std::string("the runtime folder cannot be made: ") + e.what();
        return false;
    }
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a second host fail at once instead of waiting. The pid file is read only to
    // name the holder in the message; if it is missing or empty, the name is left out.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        std::string other;
        std::ifstream(pid_path()) >> other;
        error = "another qpxmport already serves this machine root" + (other.empty() ? "" : " (pid " + other + ")");
        fd_.reset();
        return false;
    }
    return true;
}

bool InstanceLock::write_pid_file(std::string& error) {
    if (!write_run_file(pid_path(), std::to_string(::getpid()) + "\n", error)) return false;
    pid_written_ = true;
    return true;
}

void InstanceLock::remove_pid_file() {
    if (!pid_written_) return;
    std::error_code ec;
    std::filesystem::remove(pid_path(), ec);
    pid_written_ = false;
}

}  // namespace qpx::host
