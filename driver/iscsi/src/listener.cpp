/*
 * Accepts TCP connections on the configured IPv4 address and serves each one on its own thread
 * through a Connection. TargetService owns the listening socket, an eventfd that wakes the accept
 * loop, and a mutex-guarded list of served connections. The accept loop polls both descriptors,
 * reaps finished connections on every wake-up and starts a thread per accepted socket. stop writes
 * to the eventfd, joins the acceptor, then shuts down, joins and closes every connection. Listener
 * only forwards to TargetService.
 */
#include "qpx/iscsi/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "connection.h"
#include "target_context.h"

namespace qpx::iscsi {

namespace {
// Once this many connections are listed, a newly accepted socket is closed at once.
constexpr std::size_t kMaxConnections = 64;
// With SO_SNDTIMEO set to this, a send on a connection socket fails instead of blocking past 30
// seconds.
constexpr time_t kSendTimeoutSeconds = 30;
}

class TargetService {
public:
    TargetService(TargetConfig config, CommandRunner& runner) : context_(std::move(config), runner) {}
    ~TargetService() { stop(); }

    void start();
    void stop();
    std::uint16_t port() const { return port_; }

private:
    // Entries sit in a std::list, so the reference a connection thread holds to its entry stays
    // valid while others are added or spliced out. done is set only after serve returns and the
    // socket is shut down, so reap joins a thread that has already finished.
    struct Served {
        int socket;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void accept_loop();
    void reap(bool all);

    TargetContext context_;
    int listen_socket_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex served_mutex_;
    std::list<Served> served_;
    std::atomic<std::uint64_t> next_id_{1};
};

void TargetService::start() {
    // A running service ignores a second start.
    if (acceptor_.joinable()) return;
    if (const std::string problem = config_problem(context_.config); !problem.empty())
        throw std::runtime_error("iSCSI target refused: " + problem);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick one; getsockname below reads back whichever port was bound into
    // port_.
    address.sin_port = htons(context_.config.port);
    ::inet_pton(AF_INET, context_.config.address.c_str(), &address.sin_addr);
    // Nonblocking, so an accept4 after poll returns EAGAIN instead of hanging when the pending
    // connection has gone.
    listen_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_socket_ < 0) throw std::runtime_error(std::string("iSCSI socket: ") + std::strerror(errno));
    const int yes = 1;
    ::setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_socket_, 16) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listen_socket_);
        listen_socket_ = -1;
        throw std::runtime_error("iSCSI target cannot listen on " + context_.config.address + ":" +
                                 std::to_string(context_.config.port) + ": " + reason);
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        ::close(listen_socket_);
        listen_socket_ = -1;
        throw std::runtime_error("iSCSI target: no eventfd");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

void TargetService::accept_loop() {
    // While descriptors (or memory for a thread) run short the listener
    // rests instead of retrying at once; ended connections are also reaped
    // on a timer, so their descriptors return without waiting for an accept.
    constexpr int kReapEveryMs = 1000;
    constexpr int kRestMs = 100;
    bool resting = false;
    for (;;) {
        // While resting, the listening socket is polled for no events, so only the eventfd or the
        // 100 ms timeout ends the poll.
        pollfd fds[2] = {{listen_socket_, static_cast<short>(resting ? 0 : POLLIN), 0}, {wake_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, resting ? kRestMs : kReapEveryMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            resting = true;  // nothing sensible to do but wait and try again
            continue;
        }
        // Any event on the eventfd means stop has written to it.
        if (fds[1].revents) return;
        reap(false);
        resting = false;
        if (!(fds[0].revents & POLLIN)) continue;
        const int socket = ::accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // Transient errors are retried at the next poll; others, such as running out of
            // descriptors, make the loop rest.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) resting = true;
            continue;
        }
        const int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // An initiator that stops taking its data is dropped instead of
        // holding its connection's answers forever.
        const timeval send_limit{kSendTimeoutSeconds, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        std::lock_guard lock(served_mutex_);
        if (served_.size() >= kMaxConnections) {
            ::close(socket);
            continue;
        }
        Served& s = served_.emplace_back();
        s.socket = socket;
        const std::uint64_t id = next_id_++;
        try {
            // The thread refers to its list entry by reference and constructs the Connection only
            // for the duration of serve.
            s.thread = std::thread([this, &s, id] {
                Connection(context_, s.socket, id).serve();
                ::shutdown(s.socket, SHUT_RDWR);
                s.done = true;
            });
        } catch (const std::system_error&) {
            // No thread to serve it: the initiator is told by the close.
            ::close(socket);
            served_.pop_back();
            resting = true;
        }
    }
}

void TargetService::reap(bool all) {
    // Ended entries are spliced out under the lock and joined outside it, so joining never holds
    // served_mutex_.
    std::list<Served> ended;
    {
        std::lock_guard lock(served_mutex_);
        for (auto it = served_.begin(); it != served_.end();) {
            const auto next = std::next(it);
            // Shutting the socket down ends blocked reads and writes, so serve returns and the
            // join below can finish.
            if (all) ::shutdown(it->socket, SHUT_RDWR);
            if (all || it->done) ended.splice(ended.end(), served_, it);
            it = next;
        }
    }
    for (Served& s : ended) {
        s.thread.join();
        ::close(s.socket);
    }
}

void TargetService::stop() {
    if (acceptor_.joinable()) {
        const std::uint64_t one = 1;
        // Adds one to the eventfd counter, which makes the accept loop's poll report it.
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        acceptor_.join();
    }
    reap(true);
    if (listen_socket_ >= 0) ::close(listen_socket_);
    if (wake_ >= 0) ::close(wake_);
    // Resetting both descriptors lets a second stop, such as the destructor's, skip the closes.
    listen_socket_ = wake_ = -1;
}

Listener::Listener(TargetConfig config, CommandRunner& runner)
    : service_(std::make_unique<TargetService>(std::move(config), runner)) {}
Listener::~Listener() = default;
void Listener::start() { service_->start(); }
void Listener::stop() { service_->stop(); }
std::uint16_t Listener::port() const { return service_->port(); }

}  // namespace qpx::iscsi
