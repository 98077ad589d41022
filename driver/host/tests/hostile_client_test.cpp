// Clients that take without giving: floods of connections under a low limit
// on open files, frames that never end, connections that open nothing, and
// one user holding every slot. The host keeps serving the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/frame_io.h"
#include "client/port_protocol.h"
#include "drives/drive_letters.h"
#include "in_process_port.h"
#include "port_client_support.h"
#include "support/port_host_process.h"
#include "port_server.h"
#include "qpx/driver/file_container_opener.h"

namespace qpx::host {
namespace {

namespace proto = devices::protocol;
using namespace std::chrono_literals;

// Connects with bounded waits: a host that stops accepting or answering
// fails the test instead of hanging it.
devices::UniqueFd connect_to(const std::filesystem::path& path) {
    devices::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
    return fd;
}

enum class Answer { ok, refused, silent };

// Sends an open request and reads its answer: ok, refused (the host closed
// the connection or said no), or silent (no answer within the socket's wait).
Answer open_answer(int fd, const proto::OpenRequest& request) {
    if (!devices::send_frame(fd, proto::encode_request(request))) return Answer::refused;
    std::vector<std::uint8_t> body;
    switch (devices::read_frame(fd, body, proto::kMaxFrameBody)) {
        case devices::FrameRead::ok: break;
        case devices::FrameRead::timed_out: return Answer::silent;
        default: return Answer::refused;
    }
    proto::Reply reply;
    return proto::decode_reply(body, proto::Function::open, reply) && reply.status == proto::Status::ok
               ? Answer::ok
               : Answer::refused;
}

bool open_device(int fd, const proto::OpenRequest& request) { return open_answer(fd, request) == Answer::ok; }

// Whether the host ends the connection within `limit`.
bool ends_within(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

bool ended_already(int fd) { return ends_within(fd, 0ms); }

// Connects an existing socket to `path`; false when it cannot.
bool connect_socket(int fd, const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// User plus system time a thread of this process has used, in clock ticks,
// read from its stat file opened beforehand (`stat`).
long thread_cpu_ticks(int stat) {
    char buffer[1024];
    const ssize_t n = ::pread(stat, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return -1;
    const std::string text(buffer, static_cast<std::size_t>(n));
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return ticks;
}

// Lowers this process's soft limit on open files for the scope.
class LoweredFileLimit {
public:
    explicit LoweredFileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredFileLimit() { restore(); }
    bool lowered() const { return lowered_; }
    void restore() {
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        lowered_ = false;
    }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

std::size_t own_open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A port with one empty drive behind an in-process server whose limits and
// peer users the test sets.
class SmallServer : public ::testing::Test {
protected:
    void start(ServerLimits limits) {
        ports_.push_back(std::make_unique<PortDispatcher>(0, 0, driver::AdapterConfig{1, 1},
                                                          PortDispatcher::Services{pool_, list_, opener_}));
        ports_.front()->start();
        server_ = std::make_unique<PortServer>(PortDirectory(ports_), limits,
                                               [this](int) { return std::optional<uid_t>(user_.load()); });
        server_->listen(path_);
        serving_ = std::thread([this] {
            serving_thread_ = ::gettid();
            server_->serve(stop_.get());
        });
    }
    void TearDown() override {
        if (serving_.joinable()) {
            const std::uint64_t one = 1;
            ASSERT_EQ(::write(stop_.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
            serving_.join();
        }
        if (server_) server_->close();
        for (auto& p : ports_) p->stop();
        pool_.drain_and_stop();
        for (auto& p : ports_) p->release_core();
    }
    // A connection of `user` that has the port open (or is refused: invalid).
    devices::UniqueFd opened_by(uid_t user) {
        user_ = user;
        devices::UniqueFd fd = connect_to(path_);
        if (!fd.valid() || !open_device(fd.get(), proto::OpenRequest{})) fd.reset();
        return fd;
    }

    testing::ScopedMachineRoot root_;
    std::filesystem::path path_ = machine::run_dir() / "small.sock";
    WorkerPool pool_{1};
    test::ListedDrives list_;
    driver::FileContainerOpener opener_;
    std::vector<std::unique_ptr<PortDispatcher>> ports_;
    std::atomic<uid_t> user_{1000};
    devices::UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};
    std::unique_ptr<PortServer> server_;
    std::thread serving_;
    std::atomic<pid_t> serving_thread_{0};
};

TEST_F(SmallServer, AFrameLeftHalfwayOrSilenceWithoutADeviceEndsTheConnection) {
    start({.times = {.frame = 200ms, .idle = 300ms}});
    struct Case {
        const char* what;
        bool open_first;
        std::vector<std::uint8_t> sent;
    };
    const Case cases[] = {
        {"a length announced, part of the body sent", true, {100, 0, 0, 0, 1, 2, 3}},
        {"half a length", true, {100, 0}},
        {"a length announced before any device is open", false, {8, 0, 0, 0}},
        {"nothing at all, no device open", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices::UniqueFd fd = connect_to(path_);
        ASSERT_TRUE(fd.valid());
        if (c.open_first) {
            ASSERT_TRUE(open_device(fd.get(), proto::OpenRequest{}));
        }
        ASSERT_EQ(::send(fd.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
        EXPECT_TRUE(ends_within(fd.get(), 10s));
    }

    // A connection with its device open may stay idle for long: programs
    // keep one to be told of medium changes.
    devices::UniqueFd kept = opened_by(1000);
    ASSERT_TRUE(kept.valid());
    EXPECT_FALSE(ends_within(kept.get(), 1000ms));
    const proto::OpenRequest again{};
    ASSERT_TRUE(devices::send_frame(kept.get(), proto::encode_request(again)));
    std::vector<std::uint8_t> body;
    ASSERT_EQ(devices::read_frame(kept.get(), body, proto::kMaxFrameBody), devices::FrameRead::ok);
    proto::Reply reply;
    ASSERT_TRUE(proto::decode_reply(body, proto::Function::open, reply));
    EXPECT_EQ(reply.status, proto::Status::already_open);
}

TEST_F(SmallServer, OneUserCannotTakeEverySlot) {
    start({.connections = 8, .connections_per_user = 6, .times = {}});
    std::vector<devices::UniqueFd> first;
    for (int i = 0; i < 6; ++i) {
        first.push_back(opened_by(1000));
        ASSERT_TRUE(first.back().valid()) << i;
    }
    EXPECT_FALSE(opened_by(1000).valid()) << "a seventh connection of the same user";
    devices::UniqueFd other = opened_by(1001);
    EXPECT_TRUE(other.valid()) << "another user still gets in";
    devices::UniqueFd third = opened_by(1002);
    EXPECT_TRUE(third.valid());
    EXPECT_FALSE(opened_by(1003).valid()) << "every slot is taken by connections in use";

    // A slot comes free when its connection ends.
    first.pop_back();
    // (The ending connection's thread may take a moment to notice.)
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;)
        if (devices::UniqueFd next = opened_by(1003); next.valid()) return;
    ADD_FAILURE() << "the slot of an ended connection was never given again";
}

TEST_F(SmallServer, ShortSlotsAreTakenFromConnectionsThatOpenedNothing) {
    start({.connections = 4, .connections_per_user = 4, .times = {}});
    devices::UniqueFd used1 = opened_by(1000);
    devices::UniqueFd unused1 = connect_to(path_);
    devices::UniqueFd unused2 = connect_to(path_);
    devices::UniqueFd used2 = opened_by(1000);
    ASSERT_TRUE(used1.valid() && unused1.valid() && unused2.valid() && used2.valid());

    devices::UniqueFd newcomer = opened_by(1000);
    EXPECT_TRUE(newcomer.valid());
    EXPECT_EQ(int(ended_already(unused1.get())) + int(ended_already(unused2.get())), 1)
        << "one connection that opened nothing made room";
    devices::UniqueFd second = opened_by(1001);
    EXPECT_TRUE(second.valid());
    EXPECT_TRUE(ended_already(unused1.get()) && ended_already(unused2.get()));

    EXPECT_FALSE(opened_by(1001).valid()) << "connections in use are never closed to make room";
    for (int fd : {used1.get(), used2.get(), newcomer.get(), second.get()}) EXPECT_FALSE(ended_already(fd));
}

TEST_F(SmallServer, OutOfDescriptorsTheServerRefusesWaitingClientsAndRests) {
    start({});
    // The clients' sockets are made first: under the lowered limit only the
    // server's side runs short.
    std::vector<devices::UniqueFd> clients;
    for (int i = 0; i < 40; ++i) clients.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{5, 0};
    for (auto& c : clients) {
        ::setsockopt(c.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    while (serving_thread_ == 0) std::this_thread::yield();
    const std::string stat_path = "/proc/self/task/" + std::to_string(serving_thread_.load()) + "/stat";
    const devices::UniqueFd stat(::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(stat.valid());

    LoweredFileLimit lowered(own_open_descriptors() + 8);
    ASSERT_TRUE(lowered.lowered());
    // Clients open the port until the server has no descriptors for another;
    // the rest only connect. None of them can be closed to make room.
    std::size_t opened = 0;
    while (opened < clients.size() && connect_socket(clients[opened].get(), path_) &&
           open_answer(clients[opened].get(), proto::OpenRequest{}) == Answer::ok)
        ++opened;
    ASSERT_GT(opened, 0u);
    ASSERT_LT(opened, clients.size());
    for (std::size_t i = opened + 1; i < clients.size(); ++i) ASSERT_TRUE(connect_socket(clients[i].get(), path_));

    const long before = thread_cpu_ticks(stat.get());
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 1000);
    EXPECT_LT(thread_cpu_ticks(stat.get()) - before, sysconf(_SC_CLK_TCK) / 10) << "the server spins";
    // The waiting clients are told at once; the open connections stay.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (std::size_t i = opened; i < clients.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        EXPECT_TRUE(ends_within(clients[i].get(), std::max(left, 0ms))) << i;
    }
    for (std::size_t i = 0; i < opened; ++i) EXPECT_FALSE(ended_already(clients[i].get())) << i;

    lowered.restore();
    clients.clear();
    devices::UniqueFd later = connect_to(path_);
    ASSERT_TRUE(later.valid());
    EXPECT_EQ(open_answer(later.get(), proto::OpenRequest{}), Answer::ok);
}

}  // namespace
}  // namespace qpx::host

namespace qpx::testing {
namespace {

using namespace std::chrono_literals;

// User plus system time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

std::size_t open_descriptors(pid_t pid) {
    const auto folder = "/proc/" + std::to_string(pid) + "/fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

std::string limit_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Max open files")) return line;
    return {};
}

TEST(PortHostDescriptors, TakesTheHardLimitOnOpenFiles) {
    ScopedMachineRoot root;
    configure_port_host(1);
    auto host = PortHostProcess::with_limits("ulimit -Sn 64");
    ASSERT_TRUE(host->wait_ready()) << host->log();
    std::istringstream line(limit_line(host->pid()).substr(std::string("Max open files").size()));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, hard);
    EXPECT_NE(soft, "64");
}

TEST(PortHostDescriptors, AFloodUnderALowLimitNeitherStopsNorSpinsTheHost) {
    ScopedMachineRoot root;
    configure_port_host(2);
    auto host = PortHostProcess::with_limits("ulimit -n 64");
    ASSERT_TRUE(host->wait_ready()) << host->log();
    const pid_t pid = host->pid();
    const std::size_t at_rest = open_descriptors(pid);
    const auto g = drives::entry('G');
    ASSERT_TRUE(g && g->scsi);
    const devices::protocol::OpenRequest open_g{devices::protocol::DeviceKind::drive,
                                                g->scsi->port, g->scsi->path_id,
                                                g->scsi->target, 0};

    // More clients than the host has descriptors for: some open the drive
    // and keep it, the rest connect and send nothing.
    std::vector<devices::UniqueFd> flood;
    int opened = 0;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(qpx::host::connect_to(devices::port_socket_path()));
        ASSERT_TRUE(flood.back().valid()) << i;
        if (i % 2 != 0) continue;
        const auto answer = qpx::host::open_answer(flood.back().get(), open_g);
        opened += answer == qpx::host::Answer::ok;
        if (answer == qpx::host::Answer::silent) {
            ADD_FAILURE() << "the host stopped answering after " << i << " clients";
            break;
        }
    }
    EXPECT_GT(opened, 0);

    // The host rests while it is full.
    const long before = cpu_ticks(pid);
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 2000);
    EXPECT_LT(cpu_ticks(pid) - before, sysconf(_SC_CLK_TCK) / 5) << "the host spins";

    // Once the flood is gone, its connections are cleaned up without any
    // further client, and a well-behaved client is served.
    flood.clear();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (open_descriptors(pid) > at_rest && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(open_descriptors(pid), at_rest);
    devices::Device drive = open_or_fail("\\\\.\\G:");
    EXPECT_FALSE(inquiry(drive).error);
    EXPECT_EQ(host->stop(), 0) << host->log();
    EXPECT_FALSE(std::filesystem::exists(machine::run_dir() / "qpxmport.pid"));
}

}  // namespace
}  // namespace qpx::testing
