#include "medium/drive_opening.h"

#include "qpx/container/errors.h"
#include "qpx/driver/adapter_layout.h"
#include "commands/sense.h"
#include "wire/drive_list.h"

namespace qpx::driver {
namespace {

using container::Errc;

void queue_opening(AdapterState& adapter, Unit& unit) {
    unit.set(unit_flag::opening);
    adapter.services.work.queue([&adapter, &unit] { open_drive(adapter, unit); });
}

SrbStatus medium_not_present(ScsiRequest& request) {
    return check_condition(request, sense::kNotReady, sense::kAscMediumNotPresent);
}

// Opens `path` for the unit. A success is reported once as a medium change.
// A container that fails to open keeps its name and is tried again at every
// readiness check (a missing file may appear); until then the drive answers
// NOT READY with the reason: the file could not be opened, or it is not a
// usable container.
void open_container(AdapterState& adapter, Unit& unit, const std::string& path) {
    std::shared_ptr<const container::Container> medium;
    const std::error_code ec = adapter.services.opener.open(path, medium);
    if (!ec && medium) {
        unit.set_open_failure(std::nullopt);
        unit.set_medium(medium);
        if (medium->header().container_type() == container::ContainerType::track_table)
            unit.set_audio_status(audio_status::no_status);
        unit.set_pending_sense(sense::kUnitAttention, sense::kAscMediumChanged);
        return;
    }
    unit.set(unit_flag::failed);
    const bool unreachable = ec == Errc::not_found || ec == Errc::open_failed;
    unit.set_open_failure(
        PendingSense{sense::kNotReady, unreachable ? sense::kAscLogicalUnitNotReady : sense::kAscIncompatibleMedium});
}

}  // namespace

SrbStatus verify_drive_status(AdapterState& adapter, Unit& unit, ScsiRequest& request) {
    // Controller units never hold a medium.
    if (!is_drive_unit(unit.number())) return medium_not_present(request);
    // The unit's work item is serving a read; opening now would race with it.
    if (unit.has(unit_flag::busy)) return SrbStatus::busy;

    if (!unit.has(unit_flag::opening)) {
        const bool updated = unit.has(unit_flag::update);
        const bool closed_with_name = !unit.file_name().empty() && !unit.medium();
        // A new entry gets its own result, not the failure of the last one.
        if (updated) unit.set_open_failure(std::nullopt);
        if (updated || closed_with_name) queue_opening(adapter, unit);
    }
    // While a container that failed is tried again, its failure stands.
    const std::optional<PendingSense> standing = unit.open_failure();
    const bool failure_stands = standing && !unit.has(unit_flag::update);
    const PendingSense failure = standing.value_or(PendingSense{});
    if (unit.has(unit_flag::opening))
        return failure_stands ? check_condition(request, failure.key, failure.asc) : medium_not_present(request);
    if (const auto pending = unit.take_pending_sense()) {
        // A medium change reported to one initiator is news for the others.
        if (pending->key == sense::kUnitAttention)
            adapter.attentions.raise(drive_of_unit(unit.number()), pending->asc, request.initiator);
        return check_condition(request, pending->key, pending->asc);
    }
    if (unit.medium()) return SrbStatus::success;
    if (failure_stands) return check_condition(request, failure.key, failure.asc);
    return medium_not_present(request);
}

std::shared_ptr<const container::Container> ready_medium(const Unit& unit) {
    if (!is_drive_unit(unit.number()) || unit.has(unit_flag::opening)) return nullptr;
    return unit.medium();
}

void open_drive(AdapterState& adapter, Unit& unit) {
    unit.close_medium();
    adapter.pool.release(unit);
    unit.plain_cache.invalidate();
    unit.clear(unit_flag::failed);

    std::string list;
    switch (adapter.services.drive_list.read_container_files(list)) {
        case DriveListStatus::unreadable:
            unit.set_file_name({});
            unit.set_open_failure(std::nullopt);
            unit.set_pending_sense(sense::kIllegalRequest, sense::kAscInvalidOperationCode);
            break;
        case DriveListStatus::missing:
            // No list has been written yet: no drive holds a container.
            list.clear();
            [[fallthrough]];
        case DriveListStatus::ok: {
            const auto entry = wire::drive_list::container_of(list, adapter.first_drive + drive_of_unit(unit.number()));
            if (!entry) {
                unit.set_file_name({});
                unit.set_open_failure(std::nullopt);
                unit.set_pending_sense(sense::kUnitAttention, sense::kAscMediumChanged);
                break;
            }
            unit.set_file_name(*entry);
            open_container(adapter, unit, *entry);
            break;
        }
    }
    unit.clear(unit_flag::opening | unit_flag::update | unit_flag::initial);
}

}  // namespace qpx::driver
