// The emulated drives the view shows: their letters, read anew from the
// machine whenever its registry was written since the last reading, and one
// session per letter, made on first use.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "drive_session.h"
#include "registry_watch.h"

namespace qpx::fuse_view {

class DriveCatalogue {
public:
    using Reporter = std::function<void(const std::string&)>;
    // `registry` is the machine's registry folder, watched for changes.
    DriveCatalogue(Reporter report, const std::filesystem::path& registry)
        : report_(std::move(report)), registry_(registry) {}

    // Who is told when a drive's disc is gone; set before the first session.
    void on_medium_gone(std::function<void(char letter, std::uint64_t generation)> told) {
        medium_gone_ = std::move(told);
    }

    // The letters of the port host's drives in letter order; empty when it
    // publishes none.
    std::string letters() const;

    // The session of `letter`; null when the letter is no emulated drive.
    DriveSession* session(char letter);

private:
    DriveHooks hooks_for(char letter);

    Reporter report_;
    mutable RegistryWatch registry_;
    mutable std::mutex letters_mutex_;
    mutable std::optional<std::uint64_t> letters_read_at_;  // the registry's count then
    mutable std::string letters_;
    std::function<void(char letter, std::uint64_t generation)> medium_gone_;
    std::mutex mutex_;
    std::map<char, std::unique_ptr<DriveSession>> sessions_;
};

}  // namespace qpx::fuse_view
