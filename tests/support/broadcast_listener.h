// A second program on the session bus, for tests of what a program
// broadcasts: a child process registers for some messages and hands back
// what it heard as text, one "NAME wparam lparam;" each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "notify/notifications.h"

namespace qpx::testing {

class BroadcastListener {
public:
    // Listens until `expected` messages arrived or 10 s passed, then `linger`
    // longer, so that messages beyond the expected ones show too.
    BroadcastListener(std::vector<notify::Message> wanted, std::size_t expected,
                      std::chrono::milliseconds linger = std::chrono::milliseconds(0));
    ~BroadcastListener();
    BroadcastListener(const BroadcastListener&) = delete;
    BroadcastListener& operator=(const BroadcastListener&) = delete;

    // Whether the child got onto the bus.
    bool connected() const { return connected_; }
    // Waits for the child and returns what it heard.
    std::string heard();

private:
    int result_ = -1;
    pid_t pid_ = -1;
    bool connected_ = false;
    bool collected_ = false;
};

}  // namespace qpx::testing
