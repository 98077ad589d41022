// The host's Unix-domain socket: accepts clients and gives each connection
// a thread of its own until the host stops.
//
// Slots are shared fairly: there are at most so many connections at once
// (fewer when the descriptor limit would not carry them), one user (the
// peer's uid) may hold only part of them, and when slots or descriptors run
// short a connection that waits without having opened a device makes room.
// When the process is out of descriptors the server refuses one waiting
// client and rests a moment instead of retrying at once. Finished
// connections are cleaned up as they end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "client_connection.h"
#include "client/unique_fd.h"
#include "port_directory.h"

namespace qpx::host {

struct ServerLimits {
    std::size_t connections = 1024;          // at once, of all users
    std::size_t connections_per_user = 768;  // at once, of one user; a quarter of the slots stays for others
    ConnectionTimes times;
};

// The user behind a connected socket; empty when it cannot be told.
using PeerUser = std::function<std::optional<uid_t>(int socket)>;
// The kernel's word (SO_PEERCRED).
std::optional<uid_t> peer_user_of(int socket);

class PortServer {
public:
    explicit PortServer(PortDirectory ports, ServerLimits limits = {}, PeerUser peer_user = peer_user_of)
        : ports_(ports), limits_(limits), peer_user_(std::move(peer_user)) {}
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Binds and listens at `path` (replacing a socket file left behind);
    // the socket is the owner's only. Throws std::system_error on failure.
    void listen(const std::filesystem::path& path);
    // Accepts clients until `stop_fd` becomes readable.
    void serve(int stop_fd);
    // Stops accepting, removes the socket file, ends every connection and
    // waits for their threads.
    void close();

private:
    struct Client {
        std::shared_ptr<ClientConnection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        std::optional<uid_t> user;
    };
    using Clock = std::chrono::steady_clock;

    void set_slots();
    // Takes one client; false when the host is short of descriptors or
    // threads and the listener should rest.
    bool accept_client();
    void short_of_descriptors();
    void refuse(devices::UniqueFd socket, const std::string& why);
    // Logs a lack of resources, at most every few seconds.
    void log_shortage(const std::string& text);
    // Closes the connection that has waited longest without a device open,
    // of `user` only when given; false when there is none.
    bool close_longest_unused(std::optional<uid_t> user);
    std::size_t live_connections(std::optional<uid_t> user) const;
    void reap_finished();

    PortDirectory ports_;
    const ServerLimits limits_;
    const PeerUser peer_user_;
    std::size_t slots_ = 0;
    std::size_t slots_per_user_ = 0;
    devices::UniqueFd listener_;
    devices::UniqueFd spare_;  // given up for a moment to refuse a client when descriptors run out
    std::shared_ptr<Waker> ended_;  // a connection thread has ended
    std::filesystem::path path_;
    std::list<Client> clients_;
    ConnectionId next_id_ = 1;
    Clock::time_point last_refusal_log_{};
    std::size_t refused_unlogged_ = 0;
    Clock::time_point last_shortage_log_{};
};

}  // namespace qpx::host
