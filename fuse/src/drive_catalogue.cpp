/*
 * Lists emulated drive letters through the library, caching that list against the registry
 * watcher's change count. It makes one DriveSession per letter on first request. Each session gets
 * hooks that reach the pass-through channel, the library's container listing, and the catalogue's
 * own reporter and medium-gone callback.
 */
#include "drive_catalogue.h"

#include "discs/pass_through_channel.h"
#include "local_medium.h"
#include "qpxdrv.h"

namespace qpx::fuse_view {
namespace {

// Letters the library lists: 0 every emulated drive, 1 those holding a container.
std::string library_letters(int mode) {
    char buffer[32] = {};
    if (QPXGetDriveLetters(buffer, mode) == -1) return {};
    return buffer;
}

}  // namespace

// When the registry is not watched, every call asks the library. Otherwise the library is queried
// outside the lock, so two callers may both query after a change, and the last one stores its
// answer.
std::string DriveCatalogue::letters() const {
    if (!registry_.watching()) return library_letters(0);
    const std::uint64_t changes = registry_.changes();
    {
        std::lock_guard lock(letters_mutex_);
        if (letters_read_at_ == changes) return letters_;
    }
    std::string letters = library_letters(0);
    std::lock_guard lock(letters_mutex_);
    letters_ = letters;
    letters_read_at_ = changes;
    return letters;
}

DriveHooks DriveCatalogue::hooks_for(char letter) {
    DriveHooks hooks;
    hooks.connect = [letter](std::string& error) -> std::unique_ptr<cdrom::ScsiChannel> {
        // One attempt: a file system call must not wait for a port host that is not there.
        devices::OpenRetry once;
        once.attempts = 1;
        return cdrom::PassThroughChannel::open(letter, once, error);
    };
    // Asks the library afresh on each call which letters hold a container.
    hooks.expects_medium = [letter] { return library_letters(1).find(letter) != std::string::npos; };
    hooks.report = report_;
    DriveCatalogue* self = this;
    // The sessions holding these hooks live in sessions_, so the captured pointer stays valid as
    // long as they do.
    hooks.changes = [self] { return self->registry_.changes(); };
    hooks.open_medium = [letter] { return open_listed_container(letter); };
    hooks.medium_gone = [self](char gone, std::uint64_t generation) {
        // medium_gone_ is read when the disc goes, not when the hooks are made, and an empty
        // callback is skipped.
        if (self->medium_gone_) self->medium_gone_(gone, generation);
    };
    return hooks;
}

DriveSession* DriveCatalogue::session(char letter) {
    // The letter is checked against the current list before locking. A session made earlier stays
    // in the map even if its letter later disappears.
    if (letters().find(letter) == std::string::npos) return nullptr;
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[letter];
    if (!slot) slot = std::make_unique<DriveSession>(letter, hooks_for(letter));
    return slot.get();
}

}  // namespace qpx::fuse_view
