// The container of a drive opened in this process, so the view reads its
// sectors itself instead of sending every read through the port host. The
// drive list names the container; the session checks it against the drive
// before trusting it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "qpx/container/container.h"

namespace qpx::fuse_view {

// The container the drive list names for the drive of `letter`, opened for
// reading; null when the entry is empty or the file cannot be opened here.
std::shared_ptr<const container::Container> open_listed_container(char letter);

// `count` sectors of user data from sector `lba` on into `out`, as the
// drive's READ(10) gives them. Each calling thread decodes compressed blocks
// into a cache of its own.
std::error_code read_user_sectors(const container::Container& medium, std::uint32_t lba, std::uint32_t count,
                                  std::span<std::uint8_t> out);

}  // namespace qpx::fuse_view
