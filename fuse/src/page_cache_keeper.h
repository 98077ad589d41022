// What the kernel may keep in its page cache of the view's files. A file
// opened again on the disc it was last opened on keeps the pages read
// before; a file opened on another disc starts empty. Once a drive's disc
// is gone, the pages of its files are dropped, so a file still open on it
// fails its reads as the drive does instead of answering from memory.
//
// The cache belongs to the file's name, not to one opening: while a file is
// still open on an earlier disc, an opening on the next one reads past the
// cache, so the earlier file never finds the next disc's pages there.
//
// A thread of its own drops the pages (the kernel cannot drop pages while a
// read of them waits for this process in the same thread) and asks the
// drives with open files now and then whether their disc is still there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "view_path.h"

namespace qpx::fuse_view {

class PageCacheKeeper {
public:
    // Drops the kernel's pages and attributes of a path of the view.
    using Invalidate = std::function<void(const std::string& path)>;
    // Asks the drive of a letter for its disc now: the generation, or 0
    // when it has none or cannot tell.
    using Generation = std::function<std::uint64_t(char letter)>;

    PageCacheKeeper() = default;
    ~PageCacheKeeper() { stop(); }
    PageCacheKeeper(const PageCacheKeeper&) = delete;
    PageCacheKeeper& operator=(const PageCacheKeeper&) = delete;

    void start(Invalidate invalidate, Generation generation,
               std::chrono::milliseconds poll = std::chrono::milliseconds(250));
    void stop();

    struct Opening {
        bool keep_cache = false;  // the cached pages are of this disc
        bool direct = false;      // past the cache: a file is open on another disc
    };
    // A file is opened on `generation`.
    Opening opened(char letter, ViewFile file, std::uint64_t generation);
    void closed(char letter, ViewFile file, std::uint64_t generation);

    // Disc `generation` of `letter` is gone: its files' pages are dropped soon.
    void medium_gone(char letter, std::uint64_t generation);
    // Waits (bounded) until the drops asked for so far are done. Not to be
    // called while serving a read.
    void settle();

private:
    using Disc = std::pair<char, std::uint64_t>;  // letter, generation
    struct FileState {
        std::uint64_t cached = 0;                  // the disc the cached pages are of
        std::map<std::uint64_t, int> open;         // openings by disc
    };
    void run();
    void drop(const Disc& disc);

    Invalidate invalidate_;
    Generation generation_;
    std::chrono::milliseconds poll_{250};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::map<std::pair<char, ViewFile>, FileState> files_;
    std::set<Disc> gone_;     // discs whose pages are still to drop
    std::set<Disc> dropped_;  // discs whose pages were dropped
    std::uint64_t asked_ = 0;  // drops asked for
    std::uint64_t done_ = 0;   // drops done
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace qpx::fuse_view
