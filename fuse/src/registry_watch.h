// Changes to the machine's registry as this process sees them: inserting,
// ejecting and a port host coming or going all rewrite it (the drive list,
// the drive letters) before or while the drive's medium changes. A count
// that moves with every write lets a reader that skips the drive for its
// data know cheaply when to ask the drive again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qpx::fuse_view {

class RegistryWatch {
public:
    // Watches the hive files in `folder`; without a watch (no such folder,
    // no inotify) watching() is false and the count never moves.
    explicit RegistryWatch(const std::filesystem::path& folder,
                           std::chrono::milliseconds unsettled = std::chrono::seconds(2));
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    bool watching() const { return fd_ >= 0; }

    // A count that has moved since an earlier call when the registry was
    // written in between (or shortly before). Never blocks.
    std::uint64_t changes();

private:
    int fd_ = -1;
    std::chrono::milliseconds unsettled_;
    std::mutex mutex_;
    std::uint64_t changes_ = 0;
    std::chrono::steady_clock::time_point written_{};
};

}  // namespace qpx::fuse_view
