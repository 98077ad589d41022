/*
 * Tracks, for each drive letter and view file, which disc generation the kernel's cached pages
 * belong to and how many openings each generation holds. A background thread drops the pages of
 * discs that are gone. opened and closed update the counts under mutex_, and medium_gone queues a
 * disc in gone_ and raises asked_. run waits for such requests or, every poll_, asks generation_
 * about each watched letter and queues discs whose generation moved. drop invalidates every view
 * file of the letter, and settle waits for done_ to reach asked_.
 */
#include "page_cache_keeper.h"

#include <vector>

namespace qpx::fuse_view {
namespace {

// A drop that takes longer (the kernel waits for reads under way) must not
// hold up a caller for good.
constexpr auto kSettleLimit = std::chrono::seconds(2);

}  // namespace

void PageCacheKeeper::start(Invalidate invalidate, Generation generation, std::chrono::milliseconds poll) {
    // An earlier thread is joined first, so it never reads invalidate_ or generation_ while they
    // are replaced.
    stop();
    std::lock_guard lock(mutex_);
    invalidate_ = std::move(invalidate);
    generation_ = std::move(generation);
    poll_ = poll;
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void PageCacheKeeper::stop() {
    {
        std::lock_guard lock(mutex_);
        // Calling stop on an idle keeper, or a second time, does nothing, so thread_ is joined
        // only once.
        if (!running_) return;
        stopping_ = true;
        running_ = false;
    }
    wake_.notify_all();
    // This wakes settle callers too; their predicate sees stopping_ and returns.
    settled_.notify_all();
    thread_.join();
}

PageCacheKeeper::Opening PageCacheKeeper::opened(char letter, ViewFile file, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    FileState& state = files_[{letter, file}];
    bool other_disc_open = false;
    for (const auto& [disc, count] : state.open)
        if (disc != generation && count > 0) other_disc_open = true;
    ++state.open[generation];
    Opening opening;
    // Example: the file is still open on generation 3 and is opened on 4. The result is direct,
    // and cached becomes 0, so no later opening on 3 or 4 is told to keep the cache.
    if (other_disc_open) {
        // This opening drops the pages and adds none.
        state.cached = 0;
        opening.direct = true;
        return opening;
    }
    // Example: the first opening on 5 finds cached 0, so keep_cache is false and cached becomes 5;
    // the next opening on 5 keeps it. Generation 0 never keeps the cache.
    opening.keep_cache = generation != 0 && state.cached == generation;
    state.cached = generation;
    return opening;
}

void PageCacheKeeper::closed(char letter, ViewFile file, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    auto state = files_.find({letter, file});
    if (state == files_.end()) return;
    auto disc = state->second.open.find(generation);
    // A generation whose count reaches zero is erased, so opened and the watch list stop counting
    // it. Closing an unknown file or generation is ignored.
    if (disc != state->second.open.end() && --disc->second <= 0) state->second.open.erase(disc);
}

void PageCacheKeeper::medium_gone(char letter, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (dropped_.count({letter, generation})) return;
        gone_.insert({letter, generation});
        ++asked_;
    }
    wake_.notify_all();
}

void PageCacheKeeper::settle() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    // Only drops asked for before this call are awaited, and for no longer than kSettleLimit.
    const std::uint64_t wanted = asked_;
    settled_.wait_for(lock, kSettleLimit, [&] { return done_ >= wanted || stopping_; });
}

void PageCacheKeeper::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (gone_.empty()) {
            // This wakes early on a request or on stop; otherwise it times out after poll_ and the
            // loop polls the drives.
            wake_.wait_for(lock, poll_, [&] { return stopping_ || !gone_.empty(); });
            if (stopping_) break;
        }
        if (gone_.empty()) {
            // The discs of open files whose pages may still answer for them.
            std::set<Disc> watched;
            for (const auto& [key, state] : files_)
                for (const auto& [generation, count] : state.open)
                    if (count > 0 && generation != 0 && !dropped_.count({key.first, generation}))
                        watched.insert({key.first, generation});
            // The lock is released while generation_ asks the drives, and each letter is asked
            // once per round. Example: D is watched on generations 3 and 4 and answers 4, so only
            // (D, 3) is queued.
            lock.unlock();
            std::vector<Disc> changed;
            std::map<char, std::uint64_t> now;
            for (const Disc& disc : watched) {
                if (!now.count(disc.first)) now[disc.first] = generation_(disc.first);
                if (now[disc.first] != disc.second) changed.push_back(disc);
            }
            lock.lock();
            for (const Disc& disc : changed)
                if (!dropped_.count(disc) && gone_.insert(disc).second) ++asked_;
        }
        // done_ advances only to the count seen before draining. A settle waiting on a later
        // request therefore waits for the next round.
        const std::uint64_t target = asked_;
        while (!gone_.empty()) {
            const Disc disc = *gone_.begin();
            gone_.erase(gone_.begin());
            // drop runs without the lock, so opened, closed and medium_gone are not held up while
            // invalidate_ goes into the kernel.
            lock.unlock();
            drop(disc);
            lock.lock();
        }
        done_ = target;
        settled_.notify_all();
    }
}

void PageCacheKeeper::drop(const Disc& disc) {
    for (ViewFile file : kViewFiles) invalidate_("/" + std::string(1, disc.first) + "/" + file_name(file));
    std::lock_guard lock(mutex_);
    dropped_.insert(disc);
    for (auto& [key, state] : files_)
        if (key.first == disc.first && state.cached == disc.second) state.cached = 0;
}

}  // namespace qpx::fuse_view
