/*
 * Starts, restarts and checks the qpxmport port host. Whether it runs comes from the pid in the
 * machine's run directory, checked with signal 0. Starting tries the user's systemd unit first
 * when its file exists, then runs qpxmport with --daemon from the program folder or PATH. Each
 * command goes through run(), which waits for the program to end and collects its standard error
 * as the message shown on failure.
 */
#include "port_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "machine/machine_root.h"

extern char** environ;

namespace qpx::manager {
namespace fs = std::filesystem;

namespace {

// Runs a program to its end with standard error into `errors`; its exit
// status, or -1 when it could not be run.
int run(const std::vector<std::string>& args, std::string& errors) {
    // mkstemp replaces the six X characters to make a unique name; unlinking at once leaves the
    // file reachable only through err_fd, so it vanishes on close.
    char templ[] = "/tmp/qpxmng-XXXXXX";
    const int err_fd = ::mkstemp(templ);
    if (err_fd < 0) return -1;
    ::unlink(templ);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // Standard output goes to /dev/null, so only standard error reaches `errors`.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], so a bare "systemctl" or "qpxmport" is found; rc is
    // the error number itself, not -1 and errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0) {
        // A wait cut short by a signal is repeated; any other failure leaves status at -1.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        errors = std::strerror(rc);
    }
    char buf[512];
    ssize_t n;
    ::lseek(err_fd, 0, SEEK_SET);
    while ((n = ::read(err_fd, buf, sizeof buf)) > 0) errors.append(buf, static_cast<std::size_t>(n));
    ::close(err_fd);
    if (rc != 0) return -1;
    // A child ended by a signal also counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path user_unit() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A non-empty XDG_CONFIG_HOME wins, else $HOME/.config; with neither, base is empty and no
    // unit is looked for.
    const fs::path base = config && *config ? fs::path(config) : home ? fs::path(home) / ".config" : fs::path();
    return base.empty() ? fs::path() : base / "systemd/user/qpxmport.service";
}

}  // namespace

namespace {

pid_t port_host_pid() {
    std::ifstream in(machine::run_dir() / "qpxmport.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return 0;
    // EPERM still means the process exists, only under another user; any other failure counts as
    // no host.
    return ::kill(pid, 0) == 0 || errno == EPERM ? pid : 0;
}

}  // namespace

bool port_host_running() { return port_host_pid() != 0; }

std::string restart_port_host(const fs::path& program_dir) {
    if (const pid_t pid = port_host_pid()) {
        if (::kill(pid, SIGTERM) != 0) return std::strerror(errno);
        // Polls every 100 ms, at most 300 times: 30 seconds for the host to exit.
        for (int i = 0; i < 300 && ::kill(pid, 0) == 0; ++i) ::usleep(100000);
        if (::kill(pid, 0) == 0) return "qpxmport did not end";
    }
    return start_port_host(program_dir);
}

std::string start_port_host(const fs::path& program_dir) {
    std::string errors;
    std::error_code ec;
    const fs::path unit = user_unit();
    if (!unit.empty() && fs::exists(unit, ec)) {
        if (run({"systemctl", "--user", "start", "qpxmport"}, errors) == 0) return {};
    }
    fs::path program = program_dir / "qpxmport";
    if (!fs::exists(program, ec)) program = "qpxmport";
    errors.clear();
    // Reached when there is no unit or systemctl fails; the systemctl messages are dropped so only
    // this attempt's errors are reported.
    if (run({program.string(), "--daemon"}, errors) == 0) return {};
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    // An empty stderr still needs a non-empty result, since empty means success.
    return errors.empty() ? "qpxmport --daemon" : errors;
}

}  // namespace qpx::manager
