// The iSCSI target's way into the drives: its commands become requests of
// the ports' serialising contexts, like a client connection's, and are
// answered through a callback instead of a socket. The target counts as one
// connection of every port, so a medium change reaches it once; the target
// hands that on to each of its own initiator connections.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "attention_tracker.h"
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

    // The connection id the target uses on every port.
    static constexpr ConnectionId kConnection = ~ConnectionId{0};

    void run(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> completion) override;
    void abort(std::uint32_t drive) override;
    void reset(std::uint32_t drive) override;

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
