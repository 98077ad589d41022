/*
 * Keeps, per attached initiator, a map from drive to the ASC still to report; raise fills the
 * other initiators' entries and take hands one back and removes it, so each initiator hears an
 * attention once.
 */
#include "medium/attention_book.h"

namespace qpx::driver {

void AttentionBook::attach(std::uint64_t initiator, std::optional<std::uint8_t> initial) {
    auto& drives = pending_[initiator];
    // Re-attaching an initiator drops whatever it had pending.
    drives.clear();
    if (initial)
        for (std::uint32_t d = 0; d < drives_; ++d) drives[d] = *initial;
}

void AttentionBook::detach(std::uint64_t initiator) { pending_.erase(initiator); }

void AttentionBook::raise(std::uint32_t drive, std::uint8_t asc, std::uint64_t told) {
    // Drives beyond the book's count are ignored.
    if (drive >= drives_) return;
    for (auto& [initiator, drives] : pending_)
        if (initiator != told) drives[drive] = asc;
}

std::optional<std::uint8_t> AttentionBook::take(std::uint64_t initiator, std::uint32_t drive) {
    const auto it = pending_.find(initiator);
    if (it == pending_.end()) return std::nullopt;
    const auto d = it->second.find(drive);
    if (d == it->second.end()) return std::nullopt;
    const std::uint8_t asc = d->second;
    it->second.erase(d);
    return asc;
}

}  // namespace qpx::driver
