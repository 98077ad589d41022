/*
 * Turns a compilation tree, or a list of loose items, into archive bytes and back, and reads a
 * stored file whole into memory. The document form puts an identification string before the tree,
 * and loading reads that string without comparing it. Each loader requires the archive to end
 * exactly where the tree or list ends, and clears the parent of the root or items it returns.
 * Storing a document first clears the cache state of each audio track directly under the root, so
 * that state never reaches the bytes.
 */
#include "qpx/compilation/stored_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "qpx/compilation/archive.h"

namespace qpx::compilation {

namespace {

// Upper bound of 1 GiB (2^30 bytes) on a file that read_stored_file accepts.
constexpr std::uint64_t kMaxStoredFile = 1ull << 30;

// Reports leftover bytes through the reader's fail, naming their count; one extra byte gives "1
// bytes after the end of the compilation".
void expect_end(const ArchiveReader& ar) {
    if (ar.remaining() != 0) ar.fail(std::to_string(ar.remaining()) + " bytes after the end of the compilation");
}

// Reads the tree from the reader's current position, so the caller decides where the tree starts.
std::unique_ptr<CRootInfo> read_root(ArchiveReader& ar) {
    auto root = std::make_unique<CRootInfo>();
    root->Load(ar);
    expect_end(ar);
    root->SetParent(nullptr);
    return root;
}

}  // namespace

// Only the root's direct children are checked for audio tracks, and the tree passed in is changed
// in place, not just the bytes written.
std::vector<std::uint8_t> store_document(CRootInfo& root) {
    for (auto& child : root.m_children) {
        if (!child->IsAudioTrack()) continue;
        auto& audio = static_cast<CAudioInfo&>(*child);
        audio.m_bCached = false;
        audio.m_strCacheFile.clear();
    }
    ArchiveWriter ar;
    ar.write_string(kArchiveIdentification);
    root.Store(ar);
    return ar.take();
}

// The first string is read and discarded, so a document whose first string differs still loads.
std::unique_ptr<CRootInfo> load_document(std::span<const std::uint8_t> bytes) {
    ArchiveReader ar(bytes);
    ar.read_string();
    return read_root(ar);
}

std::vector<std::uint8_t> store_tree_section(CRootInfo& root) {
    ArchiveWriter ar;
    root.Store(ar);
    return ar.take();
}

// Reading starts at `offset` inside `bytes`, and everything after the tree up to the end of
// `bytes` must be empty.
std::unique_ptr<CRootInfo> load_tree_section(std::span<const std::uint8_t> bytes, std::size_t offset) {
    ArchiveReader ar(bytes, offset);
    return read_root(ar);
}

std::vector<std::uint8_t> store_item_list(std::span<CFileInfo* const> items) {
    ArchiveWriter ar;
    ar.write_count(items.size());
    for (CFileInfo* item : items) ar.write_object(item);
    return ar.take();
}

std::vector<std::unique_ptr<CFileInfo>> load_item_list(std::span<const std::uint8_t> bytes) {
    ArchiveReader ar(bytes);
    const std::size_t count = ar.read_count(2);
    std::vector<std::unique_ptr<CFileInfo>> items;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ar.offset();
        auto item = ar.read_object();
        // The error carries the offset where the null reference began, not where reading stopped.
        if (!item) throw ArchiveError(at, "an empty reference in the list of items");
        item->SetParent(nullptr);
        items.push_back(std::move(item));
    }
    expect_end(ar);
    return items;
}

std::vector<std::uint8_t> read_stored_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; fstat then
    // refuses anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path.string() + " is not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxStoredFile) {
        error = path.string() + " is too large for a compilation";
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // read may return fewer bytes than asked, so the loop continues until the size from fstat
        // is filled; EINTR is retried, and a return of 0 ends with an error that carries no errno
        // text.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "cannot read " + path.string() + (n < 0 ? std::string(": ") + std::strerror(errno) : "");
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) throw std::runtime_error(error);
    return bytes;
}

}  // namespace qpx::compilation
