/*
 * Runs a listener on the session bus in a child process and collects what it receives through two
 * pipes. The ready pipe carries one byte saying whether the child connected, and the result pipe
 * carries the heard notifications as text once the child stops listening. The constructor returns
 * only after that byte arrives or the ready pipe closes. heard() drains the text and takes effect
 * once; the destructor calls it if the test never did.
 */
#include "support/broadcast_listener.h"

#include <unistd.h>

#include <stdexcept>

#include "support/child_process.h"

namespace qpx::testing {
namespace {

std::string describe(const std::vector<notify::Notification>& got) {
    std::string text;
    for (const auto& x : got)
        text += std::string(notify::message_name(x.message)) + " " + std::to_string(x.wparam) + " " +
                std::to_string(x.lparam) + ";";
    return text;
}

}  // namespace

BroadcastListener::BroadcastListener(std::vector<notify::Message> wanted, std::size_t expected,
                                     std::chrono::milliseconds linger) {
    // ready carries the single connection byte; result carries the text, read later by heard().
    int ready[2], result[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    // The first pipe is closed before throwing, so a failed second pipe leaks nothing.
    if (pipe(result) != 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error("pipe");
    }
    pid_ = spawn_child([&] {
        close(ready[0]);
        close(result[0]);
        auto n = notify::connect_session(wanted);
        (void)!write(ready[1], n->connected() ? "y" : "n", 1);
        std::vector<notify::Notification> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waiting in 100 ms slices lets the 10-second deadline be checked between waits.
        while (got.size() < expected && std::chrono::steady_clock::now() < until) {
            n->wait(std::chrono::milliseconds(100));
            for (const auto& x : n->take()) got.push_back(x);
        }
        if (linger.count() > 0) {
            n->wait(linger);
            for (const auto& x : n->take()) got.push_back(x);
        }
        const std::string text = describe(got);
        (void)!write(result[1], text.data(), text.size());
        return 0;
    });
    // The parent closes its write ends so that a read returns end of file once the child has
    // closed its own, instead of blocking forever.
    close(ready[1]);
    close(result[1]);
    result_ = result[0];
    char c = 0;
    // Only "y" counts as connected; "n" or end of file without a byte leaves it false.
    connected_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
}

BroadcastListener::~BroadcastListener() {
    if (!collected_) heard();
}

std::string BroadcastListener::heard() {
    // Once the text has been collected, later calls return an empty string.
    if (collected_) return {};
    collected_ = true;
    std::string text;
    char buf[256];
    ssize_t r;
    while ((r = read(result_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(r));
    close(result_);
    child_exit_code(pid_);
    return text;
}

}  // namespace qpx::testing
