// The port host put together: one adapter (a SCSI port) per 448 drives,
// each with its serialising thread, a worker pool shared by all, and the
// socket the clients come through.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "eject_queue.h"
#include "host_config.h"
#include "iscsi_runner.h"
#include "logging_container_opener.h"
#include "port_dispatcher.h"
#include "port_server.h"
#include "qpx/driver/registry_drive_list.h"
#include "qpx/iscsi/listener.h"
#include "worker_pool.h"

namespace qpx::host {

class PortHost {
public:
    // `port_numbers`: one per adapter. Throws when an adapter cannot be made.
    // Containers are opened from the file system, or by `opener` when one
    // is given (it must outlive the host).
    PortHost(const HostConfig& config, const std::vector<int>& port_numbers,
             driver::ContainerOpener* opener = nullptr);
    ~PortHost();
    PortHost(const PortHost&) = delete;
    PortHost& operator=(const PortHost&) = delete;

    const std::vector<std::unique_ptr<PortDispatcher>>& ports() const { return ports_; }

    void listen(const std::filesystem::path& socket_path) { server_.listen(socket_path); }
    // Starts the serialising threads and the drives' first readiness checks.
    void start();
    // Waits, at most `limit`, until those first checks have opened the
    // containers already in the drive list; false when some are still opening.
    bool wait_drives_checked(std::chrono::milliseconds limit);
    // Offers the drives that have letters (`letters`, in drive order) as
    // iSCSI targets as `settings` say. Throws std::runtime_error with the
    // reason when the target cannot listen. Returns the port listened on.
    std::uint16_t start_iscsi(const IscsiSettings& settings, const std::vector<char>& letters);
    // Serves clients until `stop_fd` becomes readable.
    void serve(int stop_fd) { server_.serve(stop_fd); }
    // Ends the connections, the serialising threads and the work items, in
    // that order, and gives every request back. A work item that is still
    // running after a bounded wait (a read from a stalled file) is left
    // behind: stop() returns, and what the item uses stays allocated until
    // the process ends.
    void stop();

private:
    // What work items use, on the heap so that it can outlive the host
    // when an item is left behind.
    std::unique_ptr<driver::RegistryDriveList> drive_list_ = std::make_unique<driver::RegistryDriveList>();
    std::unique_ptr<LoggingContainerOpener> opener_ = std::make_unique<LoggingContainerOpener>();
    WorkerPool pool_;
    EjectQueue ejects_;
    std::vector<std::unique_ptr<PortDispatcher>> ports_;
    PortServer server_;
    std::unique_ptr<IscsiRunner> iscsi_runner_;
    std::unique_ptr<iscsi::Listener> iscsi_;
    bool stopped_ = false;
};

// Number of adapters `config` needs.
std::size_t adapter_count(const HostConfig& config);

}  // namespace qpx::host
