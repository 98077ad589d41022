// Pieces for driving one port's serialising context in the test process.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "port_job.h"
#include "qpx/driver/services.h"

namespace qpx::host::test {

// A drive list the test sets.
struct ListedDrives final : driver::DriveListReader {
    driver::DriveListStatus read_container_files(std::string& text) override {
        std::lock_guard lock(mutex);
        text = list;
        return driver::DriveListStatus::ok;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex);
        list = std::move(text);
    }
    std::mutex mutex;
    std::string list;
};

// Whether the job is answered within a bounded wait.
inline bool finishes(const PortJob& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job.done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return job.done();
}

}  // namespace qpx::host::test
