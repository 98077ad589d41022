// One client connection: it opens one device (a port or a drive) and sends
// requests one at a time; each is answered before the next is read. While a
// request is with the adapter the connection also watches its socket, so a
// client that goes away is noticed at once (its held requests are dropped,
// its running read is completed and discarded).
//
// A frame once begun must arrive whole within the frame time; a connection
// that has opened no device is closed when it sends nothing for the idle
// time, and may be closed earlier by the server when slots run short.
// A connection with an open device is never closed for being idle: programs
// keep one open for long (the player, the file view) and rely on it to be
// told of medium changes.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "client/port_protocol.h"
#include "client/unique_fd.h"
#include "port_directory.h"

namespace qpx::host {

struct ConnectionTimes {
    std::chrono::milliseconds frame{5000};  // from a frame's first byte to its last
    std::chrono::milliseconds idle{30000};  // without a request, while no device is open
};

class ClientConnection {
public:
    // Throws std::system_error when the connection's waker cannot be made
    // (no descriptors left).
    ClientConnection(devices::UniqueFd socket, ConnectionId id, PortDirectory ports, ConnectionTimes times = {});
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Serves the connection until the client or the host closes it.
    void serve();
    // Ends serve() from another thread (host shutdown).
    void shut_down();
    // Ends serve() from another thread when the connection is waiting for a
    // request and has no device open; false (nothing changes) otherwise.
    bool close_if_unused();
    // Whether close_if_unused() would close it now, and since when it has waited.
    bool unused() const;
    // Whether it is ending: closed by the server or idle for too long.
    bool closing() const { return state_.load() == State::closed; }
    std::chrono::steady_clock::time_point waiting_since() const;

private:
    enum class State { waiting, busy, closed };

    // Waits for the next request's first byte; false when the connection is
    // to end (idle too long, closed by the server, or the client went away).
    bool wait_for_request();
    bool handle(std::uint8_t function, devices::protocol::RequestBody& body);
    devices::protocol::Status open(const devices::protocol::OpenRequest& request);
    bool miniport(const devices::protocol::MiniportRequest& request);
    bool pass_through(const devices::protocol::PassThroughRequest& request);
    bool wait_for(const PortJob& job);
    bool reply(const devices::protocol::Reply& reply, int pass_fd = -1);
    bool reply_status(std::uint8_t function, devices::protocol::Status status);

    devices::UniqueFd socket_;
    const ConnectionId id_;
    PortDirectory ports_;
    const ConnectionTimes times_;
    std::atomic<State> state_{State::waiting};  // a new connection waits for its first request
    std::atomic<bool> has_device_{false};
    std::atomic<std::chrono::steady_clock::rep> waiting_since_;
    std::shared_ptr<Waker> waker_;
    PortDispatcher* port_ = nullptr;  // set by open
    std::optional<driver::ScsiAddress> drive_;  // a drive device's address
};

}  // namespace qpx::host
