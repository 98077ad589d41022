// The process's limit on open files: raised as far as allowed at start, and
// how many descriptors are still free under it.
#pragma once

#include <cstddef>

namespace qpx::host {

// Raises the soft limit on open files to the hard limit. Returns the limit
// now in force (SIZE_MAX when there is none).
std::size_t raise_descriptor_limit();

// Descriptors the process may still open: the soft limit minus those open.
std::size_t free_descriptors();

}  // namespace qpx::host
