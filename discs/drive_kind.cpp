/*
 * Sorts a device string into the kind of source that serves it, and names each kind for messages.
 */
#include "discs/drive_kind.h"

#include <filesystem>

#include "discs/cdio_image_source.h"
#include "discs/fault_plan.h"

namespace qpx::cdrom {

DriveKind kind_of_device(std::string_view device) {
    // The tests run in order: the exact emulated name first, then any /dev/ path, then the
    // fault-plan and image extension checks. A /dev path is therefore never taken for an image.
    if (device == kEmulatedDevice) return DriveKind::Emulated;
    if (device.starts_with("/dev/")) return DriveKind::Physical;
    const std::filesystem::path path{std::string(device)};
    if (is_fault_plan_path(path)) return DriveKind::FaultPlan;
    if (CdioImageSource::is_image_path(path)) return DriveKind::Image;
    return DriveKind::Unknown;
}

const char* to_string(DriveKind kind) {
    switch (kind) {
    case DriveKind::Emulated: return "emulated";
    case DriveKind::Physical: return "physical";
    case DriveKind::Image: return "image";
    case DriveKind::FaultPlan: return "image with faults";
    case DriveKind::Unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace qpx::cdrom
