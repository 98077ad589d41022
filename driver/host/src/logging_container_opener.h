// Opens the drives' containers and logs why one cannot be opened. A drive
// tries a failed container again at every readiness check, so each path's
// failure is logged when it first happens or changes, not at every retry.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "log.h"
#include "qpx/driver/file_container_opener.h"

namespace qpx::host {

class LoggingContainerOpener final : public driver::ContainerOpener {
public:
    std::error_code open(const std::string& path, std::shared_ptr<const container::Container>& out) override {
        const std::error_code ec = files_.open(path, out);
        std::lock_guard lock(mutex_);
        if (!ec) {
            if (failures_.erase(path) > 0) log_info("container " + path + " opens again");
            return ec;
        }
        if (failures_.size() >= kMostRemembered && !failures_.count(path)) failures_.clear();
        auto [it, added] = failures_.emplace(path, ec);
        if (added || it->second != ec) {
            it->second = ec;
            log_warning("container " + path + " cannot be opened: " + ec.message());
        }
        return ec;
    }

private:
    static constexpr std::size_t kMostRemembered = 256;  // one per drive is the usual case
    driver::FileContainerOpener files_;
    std::mutex mutex_;
    std::map<std::string, std::error_code> failures_;  // paths whose last opening failed, and why
};

}  // namespace qpx::host
