#include "port_host.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "qpx/driver/adapter_layout.h"

namespace qpx::host {
namespace {

unsigned worker_threads() { return std::max(4u, std::thread::hardware_concurrency()); }
// Threads the pool may grow to while items block (stalled files).
constexpr unsigned kMaxWorkerThreads = 64;

// What work items that did not end in time still use: kept, never freed,
// for the rest of the process.
struct LeftToWorkItems {
    std::mutex mutex;
    std::vector<std::unique_ptr<PortDispatcher>> ports;
    std::vector<std::unique_ptr<driver::RegistryDriveList>> drive_lists;
    std::vector<std::unique_ptr<LoggingContainerOpener>> openers;
};
LeftToWorkItems& left_to_work_items() {
    static auto* kept = new LeftToWorkItems;
    return *kept;
}

}  // namespace

std::size_t adapter_count(const HostConfig& config) { return driver::drives_per_adapter(config.drive_count).size(); }

PortHost::PortHost(const HostConfig& config, const std::vector<int>& port_numbers, driver::ContainerOpener* opener)
    : pool_(worker_threads(), kMaxWorkerThreads), server_(PortDirectory(ports_)) {
    const auto layout = driver::drives_per_adapter(config.drive_count);
    if (port_numbers.size() < layout.size()) throw std::runtime_error("not enough free SCSI port numbers");
    std::uint32_t first_drive = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        driver::AdapterConfig adapter{layout[i], config.buffer_sets};
        ports_.push_back(std::make_unique<PortDispatcher>(port_numbers[i], first_drive, adapter,
                                                          PortDispatcher::Services{pool_, *drive_list_,
                                                                                   opener ? *opener : *opener_,
                                                                                   &ejects_}));
        first_drive += layout[i];
    }
}

PortHost::~PortHost() { stop(); }

void PortHost::start() {
    for (auto& p : ports_) {
        p->start();
        p->check_all_drives();
    }
}

bool PortHost::wait_drives_checked(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    return std::ranges::all_of(ports_, [&](const auto& p) { return p->wait_drives_checked(until); });
}

std::uint16_t PortHost::start_iscsi(const IscsiSettings& settings, const std::vector<char>& letters) {
    iscsi::TargetConfig config;
    config.address = settings.address;
    config.port = settings.port;
    if (!settings.chap_user.empty() || !settings.chap_secret.empty())
        config.chap = iscsi::ChapCredentials{settings.chap_user, settings.chap_secret};
    for (std::size_t i = 0; i < letters.size(); ++i)
        config.drives.push_back({static_cast<std::uint32_t>(i), static_cast<char>(std::tolower(letters[i]))});
    iscsi_runner_ = std::make_unique<IscsiRunner>(ports_);
    iscsi_ = std::make_unique<iscsi::Listener>(std::move(config), *iscsi_runner_);
    try {
        iscsi_->start();
    } catch (...) {
        iscsi_.reset();
        iscsi_runner_.reset();
        throw;
    }
    return iscsi_->port();
}

void PortHost::stop() {
    if (stopped_) return;
    stopped_ = true;
    // The iSCSI connections and the ejects under way end while the ports
    // still answer them.
    if (iscsi_) iscsi_->stop();
    ejects_.stop();
    server_.close();
    for (auto& p : ports_) p->stop();
    if (!pool_.drain_and_stop()) {
        // Items still running touch their port, its core, the drive list and
        // the opener when they return: those are kept for the rest of the
        // process, and their requests stay unanswered (the connections are
        // closed already).
        LeftToWorkItems& kept = left_to_work_items();
        std::lock_guard lock(kept.mutex);
        for (auto& p : ports_) kept.ports.push_back(std::move(p));
        ports_.clear();
        kept.drive_lists.push_back(std::move(drive_list_));
        kept.openers.push_back(std::move(opener_));
        return;
    }
    for (auto& p : ports_) p->release_core();
}

}  // namespace qpx::host
