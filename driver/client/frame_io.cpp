#include "client/frame_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <cstdint>
#include <cstring>

#include "client/byte_fields.h"
#include "machine/machine_root.h"

namespace qpx::devices {
namespace {

constexpr std::size_t kLengthBytes = 4;

// Sends every byte of `iov` (which it consumes).
bool send_all(int socket, std::span<iovec> iov, int pass_fd) {
    while (!iov.empty()) {
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = iov.size();
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (pass_fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
        }
        ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        pass_fd = -1;  // the descriptor went with the first bytes
        while (!iov.empty() && static_cast<std::size_t>(n) >= iov.front().iov_len) {
            n -= static_cast<ssize_t>(iov.front().iov_len);
            iov = iov.subspan(1);
        }
        if (n > 0) {
            iov.front().iov_base = static_cast<std::uint8_t*>(iov.front().iov_base) + n;
            iov.front().iov_len -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

// Keeps the first descriptor that arrives (when wanted) and closes the rest.
void take_descriptors(msghdr& msg, UniqueFd* received) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (received && !received->valid())
                received->reset(fd);
            else
                ::close(fd);
        }
    }
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until `socket` has something to read; false when the deadline passed first.
bool readable_before(int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{socket, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read reports the error
    }
}

FrameRead read_all(int socket, std::uint8_t* data, std::size_t size, UniqueFd* received, const Deadline& deadline) {
    while (size > 0) {
        if (deadline && !readable_before(socket, *deadline)) return FrameRead::timed_out;
        iovec iov{data, size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return FrameRead::timed_out;
            return errno == ECONNRESET ? FrameRead::closed : FrameRead::failed;
        }
        take_descriptors(msg, received);
        if (n == 0) return FrameRead::closed;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return FrameRead::ok;
}

}  // namespace

std::filesystem::path port_socket_path() { return machine::run_dir() / "qpxmport.sock"; }

bool send_frame(int socket, std::span<const std::uint8_t> body, int pass_fd) {
    return send_frame(socket, {body}, pass_fd);
}

bool send_frame(int socket, std::initializer_list<std::span<const std::uint8_t>> pieces, int pass_fd) {
    constexpr std::size_t kMostPieces = 4;
    if (pieces.size() > kMostPieces) return false;
    std::size_t length = 0;
    for (const auto& p : pieces) length += p.size();
    if (length > UINT32_MAX) return false;
    std::uint8_t length_bytes[kLengthBytes];
    bytes::store_le32(length_bytes, 0, static_cast<std::uint32_t>(length));
    std::array<iovec, kMostPieces + 1> iov{};
    std::size_t count = 0;
    iov[count++] = {length_bytes, kLengthBytes};
    for (const auto& p : pieces)
        if (!p.empty()) iov[count++] = {const_cast<std::uint8_t*>(p.data()), p.size()};
    return send_all(socket, std::span(iov.data(), count), pass_fd);
}

namespace {

FrameRead read_frame_until(int socket, std::vector<std::uint8_t>& body, std::size_t max_body, UniqueFd* received,
                           const Deadline& deadline) {
    std::uint8_t length_bytes[kLengthBytes];
    if (FrameRead r = read_all(socket, length_bytes, kLengthBytes, received, deadline); r != FrameRead::ok) return r;
    const std::uint32_t length = bytes::load_le32(length_bytes, 0);
    if (length > max_body) return FrameRead::too_large;
    body.resize(length);
    return read_all(socket, body.data(), length, received, deadline);
}

}  // namespace

FrameRead read_frame(int socket, std::vector<std::uint8_t>& body, std::size_t max_body, UniqueFd* received) {
    return read_frame_until(socket, body, max_body, received, std::nullopt);
}

FrameRead read_frame(int socket, std::vector<std::uint8_t>& body, std::size_t max_body, UniqueFd* received,
                     std::chrono::steady_clock::time_point deadline) {
    return read_frame_until(socket, body, max_body, received, deadline);
}

}  // namespace qpx::devices
