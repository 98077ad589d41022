// The unit attentions each initiator still has to hear. A medium change or a
// reset that one initiator learns of is kept for every other initiator
// attached to the adapter, per drive, so each hears of it once, instead of
// the first command to arrive swallowing it for everybody.
//
// Used from the serialised context only.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace qpx::driver {

class AttentionBook {
public:
    explicit AttentionBook(std::uint32_t drives) : drives_(drives) {}

    // A new initiator: it has heard of every change so far, or starts with
    // `initial` (an ASC under UNIT ATTENTION) pending on every drive.
    void attach(std::uint64_t initiator, std::optional<std::uint8_t> initial);
    void detach(std::uint64_t initiator);

    // Every attached initiator but `told` gets `asc` pending on `drive`,
    // replacing what was pending there. `told` 0 tells nobody.
    void raise(std::uint32_t drive, std::uint8_t asc, std::uint64_t told);

    // The attention pending for the initiator on the drive, cleared.
    std::optional<std::uint8_t> take(std::uint64_t initiator, std::uint32_t drive);

private:
    std::uint32_t drives_;
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::uint8_t>> pending_;
};

}  // namespace qpx::driver
