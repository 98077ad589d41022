/*
 * Writes files under temporary names beside their targets and renames them into place. A
 * StagedFile creates its temporary file on construction and removes it on destruction unless it
 * was renamed; seal must come before rename_into_place. commit_all seals every file before
 * renaming any, then syncs each target folder once and removes the placed targets if that fails.
 */
#include "staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "area_writer.h"

namespace qpx::container_writer {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

fs::path folder_of(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

void sync_folder(const fs::path& folder) {
    // Syncing the folder makes the renames in it durable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the folder " + folder.string() + ": " + errno_text());
    const bool synced = ::fsync(fd) == 0;
    // The error text is taken before close, because close can change errno.
    const std::string why = synced ? "" : errno_text();
    ::close(fd);
    if (!synced) throw std::runtime_error("cannot sync the folder " + folder.string() + ": " + why);
}

}  // namespace

StagedFile::StagedFile(const fs::path& target) : target_(target) {
    // A hidden name in the target's own folder keeps the rename within one filesystem; mkostemp
    // replaces the XXXXXX.
    std::string templ = (folder_of(target) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot create a file beside " + target.string() + ": " + errno_text());
    path_ = templ;
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    // A file not yet renamed is removed, so a failed write leaves nothing behind.
    if (!placed_) ::unlink(path_.c_str());
}

void StagedFile::seal() {
    if (fd_ < 0) return;
    // mkostemp creates the file readable by its owner only; 0644 gives the usual read access.
    if (::fchmod(fd_, 0644) != 0) throw std::runtime_error("cannot set the mode of " + path_.string() + ": " + errno_text());
    if (::fsync(fd_) != 0) throw std::runtime_error("cannot sync " + path_.string() + ": " + errno_text());
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes it a second time, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + path_.string() + ": " + errno_text());
}

void StagedFile::rename_into_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error("cannot rename into " + target_.string() + ": " + errno_text());
    placed_ = true;
}

void copy_into(StagedFile& staged, const fs::path& source) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open " + source.string() + ": " + errno_text());
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // Interrupted reads are retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = errno_text();
            ::close(in);
            throw std::runtime_error("cannot read " + source.string() + ": " + why);
        }
        if (n == 0) break;
        try {
            // The input is closed on a write failure too, before the error is rethrown.
            write_at(staged.fd(), std::span(buffer).first(static_cast<std::size_t>(n)), offset);
        } catch (...) {
            ::close(in);
            throw;
        }
        offset += static_cast<std::uint64_t>(n);
    }
    ::close(in);
}

void commit_all(std::vector<StagedFile*> files) {
    // Every file is sealed before any rename, so a failure while sealing replaces no target.
    for (StagedFile* f : files) f->seal();
    std::vector<StagedFile*> placed;
    for (StagedFile* f : files) {
        f->rename_into_place();
        placed.push_back(f);
    }
    std::vector<fs::path> folders;
    // Each folder is synced once, however many files it holds.
    for (StagedFile* f : files)
        if (std::find(folders.begin(), folders.end(), folder_of(f->target())) == folders.end())
            folders.push_back(folder_of(f->target()));
    for (const fs::path& folder : folders) {
        try {
            sync_folder(folder);
        } catch (...) {
            // Not durable: the files must not stay as if complete.
            for (StagedFile* p : placed) ::unlink(p->target().c_str());
            throw;
        }
    }
}

}  // namespace qpx::container_writer
