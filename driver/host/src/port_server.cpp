#include "port_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "descriptor_limit.h"
#include "log.h"

namespace qpx::host {
namespace {

// Clients that may wait to be accepted.
constexpr int kBacklog = 64;
// A connection holds its socket and its waker.
constexpr std::size_t kDescriptorsPerConnection = 2;
// Kept free for what the host opens while serving (containers, wave files,
// the player ring, iSCSI connections).
constexpr std::size_t kDescriptorsKeptFree = 16;
// How long the listener rests when descriptors or threads ran out.
constexpr auto kRest = std::chrono::milliseconds(100);
// Refusals and shortages are logged at most this often.
constexpr auto kLogInterval = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

std::optional<uid_t> peer_user_of(int socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
    return cred.uid;
}

PortServer::~PortServer() { close(); }

void PortServer::listen(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        fail("socket path " + text);
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    ended_ = std::make_shared<Waker>();
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Non-blocking: the server takes waiting clients until none is left.
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) fail("creating the socket");
    // Only one host runs per root (the instance lock), so a socket file
    // here is a leftover of a host that did not end cleanly.
    ::unlink(text.c_str());
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0) fail("binding " + text);
    path_ = path;
    if (::listen(listener_.get(), kBacklog) != 0) fail("listening on " + text);
}

// The slots the descriptors left at the start of serving carry, at most the
// configured ones; a user's share shrinks with them.
void PortServer::set_slots() {
    const std::size_t free = free_descriptors();
    const std::size_t carried =
        free > kDescriptorsKeptFree ? (free - kDescriptorsKeptFree) / kDescriptorsPerConnection : 0;
    const std::size_t configured = std::max<std::size_t>(1, limits_.connections);
    slots_ = std::max<std::size_t>(1, std::min(configured, carried));
    const std::size_t share = std::min(limits_.connections_per_user, configured);
    slots_per_user_ = std::max<std::size_t>(1, share * slots_ / configured);
    if (slots_ < configured)
        log_warning("the limit on open files allows " + std::to_string(slots_) + " clients at once, " +
                    std::to_string(slots_per_user_) + " of one user");
}

void PortServer::serve(int stop_fd) {
    set_slots();
    std::optional<Clock::time_point> resting_until;
    for (;;) {
        reap_finished();
        int timeout = -1;
        if (resting_until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*resting_until - Clock::now());
            if (left.count() > 0)
                timeout = static_cast<int>(left.count());
            else
                resting_until.reset();
        }
        // A resting listener is left out altogether (an error on it would wake the wait).
        const int listening = resting_until ? -1 : listener_.get();
        pollfd fds[3] = {{listening, POLLIN, 0}, {stop_fd, POLLIN, 0}, {ended_->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Short of memory: the host goes on serving its connections and tries again.
            log_shortage(std::string("waiting for clients: ") + std::strerror(errno));
            std::this_thread::sleep_for(kRest);
            continue;
        }
        if (fds[1].revents) return;
        if (fds[2].revents & POLLIN) ended_->clear();
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            log_shortage("the port socket failed");
            resting_until = Clock::now() + kRest;
        } else if ((fds[0].revents & POLLIN) && !accept_client()) {
            resting_until = Clock::now() + kRest;
        }
    }
}

bool PortServer::accept_client() {
    devices::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) {
        if (!out_of_resources(errno)) return true;  // the client gave up meanwhile
        short_of_descriptors();
        return false;
    }
    reap_finished();
    const std::optional<uid_t> user = peer_user_(socket.get());
    if (!user) {
        refuse(std::move(socket), "its user cannot be told");
        return true;
    }
    if (live_connections(user) >= slots_per_user_ && !close_longest_unused(user)) {
        refuse(std::move(socket), "user " + std::to_string(*user) + " has " + std::to_string(slots_per_user_) +
                                      " connections, as many as one user may have");
        return true;
    }
    if (live_connections(std::nullopt) >= slots_ && !close_longest_unused(std::nullopt)) {
        refuse(std::move(socket), std::to_string(slots_) + " clients are connected");
        return true;
    }
    try {
        auto connection = std::make_shared<ClientConnection>(std::move(socket), next_id_++, ports_, limits_.times);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([connection, finished, ended = ended_] {
            connection->serve();
            finished->store(true);
            ended->signal();
        });
        clients_.push_back({std::move(connection), std::move(thread), std::move(finished), user});
    } catch (const std::exception& e) {
        // The client's socket is closed with the connection; it may try again.
        log_shortage(std::string("a client could not be served: ") + e.what());
        close_longest_unused(std::nullopt);
        return false;
    }
    return true;
}

void PortServer::short_of_descriptors() {
    reap_finished();
    log_shortage("out of file descriptors with " + std::to_string(clients_.size()) + " clients connected");
    // The waiting client is taken once that connection's descriptors are free.
    if (close_longest_unused(std::nullopt)) return;
    // Otherwise the waiting clients are told at once instead of waiting for
    // descriptors that may not come free.
    std::size_t refused = 0;
    for (bool waiting = true; waiting && spare_.valid() && refused < kBacklog; ++refused) {
        spare_.reset();
        devices::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        waiting = client.valid();
        client.reset();
        spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
}

void PortServer::log_shortage(const std::string& text) {
    const auto now = Clock::now();
    if (now - last_shortage_log_ < kLogInterval) return;
    log_warning(text);
    last_shortage_log_ = now;
}

void PortServer::refuse(devices::UniqueFd socket, const std::string& why) {
    socket.reset();
    ++refused_unlogged_;
    const auto now = Clock::now();
    if (now - last_refusal_log_ < kLogInterval) return;
    std::string text = "connection refused: " + why;
    if (refused_unlogged_ > 1) text += " (" + std::to_string(refused_unlogged_) + " refused since the last report)";
    log_warning(text);
    last_refusal_log_ = now;
    refused_unlogged_ = 0;
}

bool PortServer::close_longest_unused(std::optional<uid_t> user) {
    for (;;) {
        Client* longest = nullptr;
        for (auto& c : clients_) {
            if (c.finished->load() || !c.connection->unused() || (user && c.user != user)) continue;
            if (!longest || c.connection->waiting_since() < longest->connection->waiting_since()) longest = &c;
        }
        if (!longest) return false;
        // It may have begun a request since it was looked at; then look again.
        if (longest->connection->close_if_unused()) return true;
    }
}

std::size_t PortServer::live_connections(std::optional<uid_t> user) const {
    // A connection closed to make room counts no more, though its thread may not have ended yet.
    return static_cast<std::size_t>(std::ranges::count_if(clients_, [&](const Client& c) {
        return !c.finished->load() && !c.connection->closing() && (!user || c.user == user);
    }));
}

void PortServer::reap_finished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void PortServer::close() {
    if (listener_.valid()) {
        listener_.reset();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    for (auto& c : clients_) c.connection->shut_down();
    for (auto& c : clients_)
        if (c.thread.joinable()) c.thread.join();
    clients_.clear();
}

}  // namespace qpx::host
