/*
 * Reads the drive list text from a string value under the local machine hive and maps the result
 * to ok, missing or unreadable.
 */
#include "qpx/driver/registry_drive_list.h"

#include "registry/registry.h"

namespace qpx::driver {
namespace {

constexpr std::string_view kProductKey = "SOFTWARE\\Calder\\Quoplex CD-ROM";
constexpr std::string_view kDriveListValue = "ContainerFiles";

}  // namespace

DriveListStatus RegistryDriveList::read_container_files(std::string& text) {
    text.clear();
    switch (reg::read_string(reg::Hive::LocalMachine, kProductKey, kDriveListValue, text)) {
        case reg::kSuccess: return DriveListStatus::ok;
        case reg::kFileNotFound: return DriveListStatus::missing;
        // Cleared again on failure, so a caller never sees partial text; an absent value is told
        // apart from other errors.
        default: text.clear(); return DriveListStatus::unreadable;
    }
}

}  // namespace qpx::driver
