// Starts the real qpxmport on the test's private machine root and always
// stops it again. Header-only: the library's tests use it as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine_root.h"
#include "registry/registry.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace qpx::testing {

inline constexpr const char* kPortHostServiceKey = "SYSTEM\\CurrentControlSet\\Services\\qpxmport";

// Writes the port host's service values (the library writes the count as
// "NumberOfCDROMs"). Test hosts run side by side, so each one's iSCSI
// target listens on a free port of its own (see iscsi_portal()).
inline void configure_port_host(std::uint32_t drives, std::optional<std::uint32_t> buffer_sets = std::nullopt,
                                std::optional<std::string> first_letter = std::nullopt) {
    reg::Key key;
    if (reg::Key::create(reg::Hive::LocalMachine, kPortHostServiceKey, key) != reg::kSuccess ||
        key.set_dword("NumberOfCDROMs", drives) != reg::kSuccess || key.set_dword("IscsiPort", 0) != reg::kSuccess ||
        (buffer_sets && key.set_dword("SizeofBufPool", *buffer_sets) != reg::kSuccess) ||
        (first_letter && key.set_string("FirstDriveLetter", *first_letter) != reg::kSuccess))
        throw std::runtime_error("cannot write the port host's configuration");
}

// "address:port" of the running host's iSCSI target, or empty.
inline std::string iscsi_portal() {
    std::ifstream in(machine::run_dir() / "qpxmport.iscsi");
    std::string portal;
    std::getline(in, portal);
    return portal;
}

class PortHostProcess {
public:
    static constexpr auto kTimeout = std::chrono::seconds(20);

    // Starts qpxmport (foreground, standard error into a log file of the root).
    explicit PortHostProcess(std::vector<std::string> args = {}) : PortHostProcess(program_path("qpxmport"), std::move(args)) {}

    // Starts qpxmport the same way once the shell command `limits` (such as
    // "ulimit -n 64") has set the limits it inherits.
    static std::unique_ptr<PortHostProcess> with_limits(const std::string& limits) {
        const std::string program = std::filesystem::absolute(program_path("qpxmport")).string();
        return std::unique_ptr<PortHostProcess>(new PortHostProcess("/bin/sh", {"-c", limits + " && exec \"$0\"", program}));
    }

    pid_t pid() const { return process_.pid(); }

    // Waits until the host has published everything (its pid file appears)
    // or has ended; true when it is serving.
    bool wait_ready() {
        const auto pid_file = machine::run_dir() / "qpxmport.pid";
        const auto until = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < until) {
            if (!process_.running()) return false;
            std::ifstream in(pid_file);
            pid_t written = 0;
            if (in >> written && written == process_.pid()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits (bounded) for the process to end by itself; its exit status, or
    // empty when it did not end in time or was killed by a signal.
    std::optional<int> wait_exit() { return process_.wait_exit(kTimeout); }

    // SIGTERM, then a bounded wait; SIGKILL if it does not end. The exit
    // status, or empty when it had to be killed or died of a signal.
    std::optional<int> stop() { return process_.stop(kTimeout); }
    bool had_to_be_killed() const { return process_.had_to_be_killed(); }
    void signal(int sig) { process_.signal(sig); }

    std::string log() const { return process_.log(); }

private:
    PortHostProcess(const std::filesystem::path& program, std::vector<std::string> args)
        : process_(program, std::move(args), machine::root() / ("qpxmport-" + std::to_string(++counter()) + ".log")) {}

    static int& counter() {
        static int n = 0;
        return n;
    }

    ProgramProcess process_;
};

}  // namespace qpx::testing
