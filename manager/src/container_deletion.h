// Deleting a container's files from the disk: its own icon, its own wave
// files (bare names in its folder only), the container file (retried while
// something holds it), and its folder when that folder is the container's
// own and is left empty.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "container_record.h"

namespace qpx::manager {

struct DeletionPolicy {
    int attempts = 15;
    std::chrono::milliseconds pause{1000};
    // Waits between attempts; tests pass a quicker one.
    std::function<void(std::chrono::milliseconds)> wait;
};

struct DeletionResult {
    bool container_deleted = false;  // the container file is gone
    std::string error;               // why it is not, when it is not
    bool folder_removed = false;
};

DeletionResult delete_container_files(const ContainerRecord& record, const DeletionPolicy& policy);

}  // namespace qpx::manager
