// A hold request (the control code that the host answers only when the
// player releases it) sent on a connection of its own, so a test can tell
// when the host has taken it: the host reads a request off the socket before
// it hands it to the port, so the request is with the port once the socket
// holds nothing unread. The answer is read when the test wants it.
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "wire/control.h"
#include "client/frame_io.h"
#include "client/port_protocol.h"
#include "client/unique_fd.h"

namespace qpx::testing {

class HeldRequest {
public:
    // Opens `port` and sends the hold; false when either failed.
    bool send(int port) {
        namespace proto = devices::protocol;
        socket_ = devices::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, devices::port_socket_path().c_str(), sizeof addr.sun_path - 1);
        if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        proto::OpenRequest open;
        open.port = static_cast<std::uint8_t>(port);
        std::vector<std::uint8_t> reply;
        if (!devices::send_frame(socket_.get(), proto::encode_request(open)) ||
            devices::read_frame(socket_.get(), reply, proto::kMaxFrameBody) != devices::FrameRead::ok ||
            reply.size() < 3 || reply[2] != static_cast<std::uint8_t>(proto::Status::ok))
            return false;
        std::vector<std::uint8_t> header(wire::control::kHeaderSize, 0);
        wire::control::write_header(header, {.code = wire::control::code::hold_request});
        return devices::send_frame(socket_.get(),
                                   proto::encode_request(proto::MiniportRequest{wire::control::kHeaderSize, header}));
    }

    // Waits (bounded) until the host has read the hold off the socket.
    bool wait_taken(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int unread = 0;
            if (::ioctl(socket_.get(), SIOCOUTQ, &unread) != 0) return false;
            if (unread == 0) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Whether an answer has arrived (without waiting).
    bool answered() {
        pollfd p{socket_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // The SRB status of the answer, waiting at most `limit`; nothing when
    // none came or it was not a control answer.
    std::optional<std::uint8_t> answer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        namespace proto = devices::protocol;
        pollfd p{socket_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        std::vector<std::uint8_t> body;
        proto::Reply reply;
        if (devices::read_frame(socket_.get(), body, proto::kMaxFrameBody) != devices::FrameRead::ok ||
            !proto::decode_reply(body, proto::Function::miniport, reply) || reply.status != proto::Status::ok)
            return std::nullopt;
        const auto* m = std::get_if<proto::MiniportReply>(&reply.body);
        return m ? std::optional<std::uint8_t>(m->srb_status) : std::nullopt;
    }

private:
    devices::UniqueFd socket_;
};

}  // namespace qpx::testing
