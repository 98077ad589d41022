// libFuzzer target: what an initiator sends the iSCSI target. A listener on
// a free loopback port offers one drive; its commands run on a stand-in for
// the drives that answers each with data or a check condition. The input is
// the byte stream of one connection (login, then whatever follows: commands,
// data-out, text, task management, NOP, logout). The stream is sent, the
// sending side closed, and the target's answers read until it closes the
// connection. The target must neither crash nor read outside its buffers,
// and must end a connection whose initiator has stopped sending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "qpx/iscsi/command_runner.h"
#include "qpx/iscsi/listener.h"
#include "qpx/iscsi/target_config.h"
#include "wire/opcodes.h"
#include "wire/sense.h"

namespace {

using namespace qpx;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_iscsi_target: %s\n", what);
    std::abort();
}

// Answers at once: TEST UNIT READY with a unit attention, everything else
// with its whole buffer of data. The request's buffers are exactly those the
// target handed over, so a wrong length shows as an access beside them.
class StandInDrives final : public iscsi::CommandRunner {
public:
    void run(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> completion) override {
        if (drive != 0) fail("a command for a drive never offered");
        if (request.opcode() == wire::op::test_unit_ready &&
            wire::write_fixed_sense(request.sense, {wire::sense::kUnitAttention, wire::sense::kAscMediumChanged})) {
            request.scsi_status = driver::kScsiCheckCondition;
            request.status = driver::SrbStatus::error_with_sense;
            request.transferred = 0;
        } else {
            for (std::size_t i = 0; i < request.data.size(); ++i) request.data[i] ^= static_cast<std::uint8_t>(i);
            request.scsi_status = driver::kScsiGood;
            request.status = driver::SrbStatus::success;
            request.transferred = request.data.size();
        }
        completion();
    }
    void abort(std::uint32_t drive) override {
        if (drive != 0) fail("abort on a drive never offered");
    }
    void attach(std::uint64_t, std::uint32_t drive) override {
        if (drive != 0) fail("an initiator of a drive never offered");
    }
    void detach(std::uint64_t, std::uint32_t drive) override {
        if (drive != 0) fail("an initiator left a drive never offered");
    }
    void reset(std::uint32_t drive, std::uint64_t) override {
        if (drive != 0) fail("reset of a drive never offered");
    }
};

struct Target {
    StandInDrives drives;
    std::unique_ptr<iscsi::Listener> listener;
    std::uint16_t port = 0;

    Target() {
        iscsi::TargetConfig config;
        config.address = "127.0.0.1";
        config.port = 0;
        config.drives.push_back({0, 'g'});
        listener = std::make_unique<iscsi::Listener>(config, drives);
        listener->start();
        port = listener->port();
    }
};

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("cannot connect");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target* target = new Target;  // kept for the whole run
    const int fd = connect_to(target->port);

    // Sends and reads at once, so neither side waits on a full socket.
    std::size_t sent = 0;
    bool shut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint8_t sink[65536];
    for (;;) {
        if (!shut && sent == size) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 200) < 0) fail("poll failed");
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                shut = true;  // the target closed early: it refused the stream
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;  // the target ended it
        }
        if (std::chrono::steady_clock::now() > deadline) fail("the target keeps a connection whose initiator left");
    }
    ::close(fd);
    return 0;
}
