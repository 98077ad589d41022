// Frames on a socket: a body sent in pieces arrives as one body, also when
// the socket takes it in many partial writes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>
#include <thread>

#include "client/frame_io.h"
#include "client/port_protocol.h"

namespace qpx::devices {
namespace {

TEST(FrameIo, PiecesArriveAsOneBodyThroughPartialWrites) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd sender(pair[0]), receiver(pair[1]);
    // A small send buffer: the 64 KB piece cannot go in one write.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    std::vector<std::uint8_t> head = {1, 2, 3}, data(65536), tail = {9};
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    const std::vector<std::uint8_t> empty;
    bool sent = false;
    std::thread writer([&] { sent = send_frame(sender.get(), {head, empty, data, tail}); });
    std::vector<std::uint8_t> body;
    const FrameRead read = read_frame(receiver.get(), body, protocol::kMaxFrameBody);
    writer.join();
    ASSERT_TRUE(sent);
    ASSERT_EQ(read, FrameRead::ok);
    std::vector<std::uint8_t> whole = head;
    whole.insert(whole.end(), data.begin(), data.end());
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(body, whole);

    sender.reset();
    EXPECT_EQ(read_frame(receiver.get(), body, protocol::kMaxFrameBody), FrameRead::closed);
}

}  // namespace
}  // namespace qpx::devices
