// Builds a compilation (the tree of an editor job) into a container: the
// data track as an ISO 9660 + Joliet + Rock Ridge image, stored plain or in
// compressed blocks, and the audio tracks as wave files beside it, under
// one of three header shapes:
//
//   data only        type = compression code (0, 1, 6), disc format 0
//   data and audio   type 5, disc format 1, data track 1 from sector 0,
//                    audio track k from the previous end + 1
//   audio only       type 5, disc format 2, total size 0
//
// The container appears under its name only when it is complete; a failed
// or cancelled build leaves nothing behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "qpx/compilation/items.h"

namespace qpx::writer {
struct CBuildEditor;
}

namespace qpx::compilation_writer {

// Sectors a compilation image may fill (a 74-minute CD).
inline constexpr std::uint32_t kMaxImageSectors = 332800;
// The largest file an image holds in one extent.
inline constexpr std::int64_t kMaxFileBytes = 0xFFFFFFFFll;

struct CompilationJob {
    std::string description;       // the container's label
    std::int32_t compression = 0;  // 0 plain, 1 normal, 6 maximal blocks
};

// Shared between the build and whoever watches it (progress, cancel, log).
class BuildState {
public:
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> current_sector{0};

    void set_status(std::string text);
    std::string status() const;
    void log(std::string line);
    std::vector<std::string> log_lines() const;

    // A source file that could not be opened or read, as the user is told.
    void source_failed(std::string message);
    std::string first_source_failure() const;

private:
    mutable std::mutex mutex_;
    std::string status_;
    std::vector<std::string> log_;
    std::string source_failure_;
};

class BuildError : public std::runtime_error {
public:
    BuildError(int message_id, const std::string& text) : std::runtime_error(text), message_id_(message_id) {}
    int message_id() const { return message_id_; }

private:
    int message_id_;
};

// Refreshes the tree (missing sources are left out without a message),
// fixes its parent links and sizes, and writes the container at `target`.
// Throws BuildError (names too long, too much data, an unreadable source,
// cancelled) or std::runtime_error (the container cannot be written).
void build_compilation(compilation::CRootInfo& root, const CompilationJob& job, const std::filesystem::path& target,
                       BuildState& state);

// Builds what an editor job describes: the tree of its tree section into
// the container it names, with its description and compression. A tree
// section that cannot be read throws compilation::ArchiveError.
void build_editor_job(const writer::CBuildEditor& job, BuildState& state);

}  // namespace qpx::compilation_writer
