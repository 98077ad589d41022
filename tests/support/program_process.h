// A program of ours started as a child of the test, with its standard error
// in a log file, and always ended again. Header-only: tests of every folder
// use it, some without linking the support library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qpx::testing {

class ProgramProcess {
public:
    static constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(20);

    // Starts `program` with `args`; standard error (and standard output, with
    // `output_too`) goes to `log`. The child gets SIGTERM when the test dies.
    ProgramProcess(const std::filesystem::path& program, std::vector<std::string> args, std::filesystem::path log,
                   bool output_too = false)
        : log_(std::move(log)) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDERR_FILENO);
                if (output_too) ::dup2(fd, STDOUT_FILENO);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess() { stop(); }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // The child's pid while it runs; -1 once it has been reaped.
    pid_t pid() const { return pid_; }
    bool running() { return !reap(false); }

    // Waits (bounded) for the child to end by itself; its exit status, or
    // empty when it did not end in time or died of a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = kDefaultWait) {
        wait_ended(limit);
        return exit_status_;
    }

    // SIGTERM, a bounded wait, then SIGKILL. The exit status, or empty when
    // it had to be killed or died of a signal.
    std::optional<int> stop(std::chrono::milliseconds limit = kDefaultWait) {
        if (running()) {
            signal(SIGTERM);
            if (!wait_ended(limit)) {
                signal(SIGKILL);
                reap(true);
                killed_ = true;
            }
        }
        return exit_status_;
    }
    bool had_to_be_killed() const { return killed_; }

    // Sends `sig` to the child while it has not been reaped; never to any
    // other process (a pid of 0 or -1 would reach the whole group or machine).
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    bool wait_ended(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // True once the child has ended (and records how).
    bool reap(bool block) {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
        exit_status_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        pid_ = -1;
        return true;
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    bool killed_ = false;
};

}  // namespace qpx::testing
