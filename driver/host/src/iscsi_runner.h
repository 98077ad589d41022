// The iSCSI target's way into the drives: its commands become requests of
// the ports' serialising contexts, like a client connection's, and are
// answered through a callback instead of a socket. Each connection of the
// target is an initiator of the port holding its drive, numbered apart from
// the port's client connections.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "port_dispatcher.h"
#include "qpx/iscsi/command_runner.h"

namespace qpx::host {

class IscsiRunner final : public iscsi::CommandRunner {
public:
    // The ports must outlive the runner; requests handed in after the ports
    // stopped are answered as aborted.
    explicit IscsiRunner(const std::vector<std::unique_ptr<PortDispatcher>>& ports);
    ~IscsiRunner() override;
    IscsiRunner(const IscsiRunner&) = delete;
    IscsiRunner& operator=(const IscsiRunner&) = delete;

    // The initiator number on the ports of the target's connection `id`.
    static constexpr ConnectionId initiator_of(std::uint64_t id) { return kIscsiInitiators | id; }
    static constexpr ConnectionId kIscsiInitiators = ConnectionId{1} << 63;

    void run(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> completion) override;
    void abort(std::uint32_t drive) override;
    void attach(std::uint64_t initiator, std::uint32_t drive) override;
    void detach(std::uint64_t initiator, std::uint32_t drive) override;
    void reset(std::uint32_t drive, std::uint64_t initiator) override;

private:
    struct Place {
        PortDispatcher* port = nullptr;
        std::uint32_t drive = 0;  // the drive's number on its port
    };
    Place place_of(std::uint32_t drive) const;

    const std::vector<std::unique_ptr<PortDispatcher>>& ports_;
    // The request of the target each drive runs now (at most one): an abort
    // ends that one, never another program's request on the same drive.
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::weak_ptr<PortJob>> running_;
};

}  // namespace qpx::host
