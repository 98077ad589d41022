// Whether the port host qpxmport serves the drives, and starting it: through
// the user's systemd unit where it is installed, else as a daemon.
#pragma once

#include <filesystem>
#include <string>

namespace qpx::manager {

// True while the process named by the machine's run/qpxmport.pid lives.
bool port_host_running();

// Starts the port host; empty on success, else why it did not start.
// `program_dir` is searched for qpxmport before PATH.
std::string start_port_host(const std::filesystem::path& program_dir);

// Ends the running port host (SIGTERM, waiting up to 30 seconds) and starts
// it again, so that it reads its configuration anew; empty on success.
std::string restart_port_host(const std::filesystem::path& program_dir);

}  // namespace qpx::manager
