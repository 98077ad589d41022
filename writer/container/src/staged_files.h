// Files built under temporary names beside their targets and put in place
// all at once: the container and the wave files copied with it. Nothing
// replaces a file of the target's name before every staged file is written
// and synced; files not committed are removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qpx::container_writer {

class StagedFile {
public:
    explicit StagedFile(const std::filesystem::path& target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }
    // Syncs and closes the file; a failing fsync or close throws.
    void seal();
    // Renames the sealed file onto its target.
    void rename_into_place();

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::filesystem::path target_;
    bool placed_ = false;
};

// Copies `source` into a staged file for `target`.
void copy_into(StagedFile& staged, const std::filesystem::path& source);

// Seals every file, renames them into place (the last one last) and syncs
// their folder. A failure throws and leaves no staged file behind; when the
// folder cannot be synced the files just placed are removed again.
void commit_all(std::vector<StagedFile*> files);

}  // namespace qpx::container_writer
