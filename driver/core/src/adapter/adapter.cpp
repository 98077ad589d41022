/*
 * Exposes one emulated adapter to its host: the constructor checks the configuration and builds
 * the shared AdapterState, and each entry point works on that state. SCSI requests are routed by
 * address to a unit and answered through the command table. Control, abort and reset calls only
 * set unit flags or raise unit attentions, which later requests report. Reads that return pending
 * are finished through complete_finished.
 */
#include "qpx/driver/adapter.h"

#include <algorithm>
#include <stdexcept>

#include "adapter/adapter_state.h"
#include "commands/command_table.h"
#include "qpx/driver/adapter_layout.h"
#include "medium/read_path.h"
#include "wire/control.h"

namespace qpx::driver {
namespace {

// Never more sets than drives: a setting of 10 with 3 drives gives 3, and a setting outside 1 to
// 100 becomes the default before the same cap.
std::size_t buffer_sets_for(const AdapterConfig& config) {
    return std::min(clamp_buffer_set_setting(config.buffer_sets), config.drive_count);
}

// Throws before any member is built from the count, so no adapter exists with 0 drives or more
// than kMaxDrivesPerAdapter.
std::uint32_t checked_drive_count(const AdapterConfig& config) {
    if (config.drive_count < 1 || config.drive_count > kMaxDrivesPerAdapter)
        throw std::invalid_argument("an adapter serves 1 to 448 drives");
    return config.drive_count;
}

}  // namespace

// attentions is sized from the member drive_count, which is already set because it is declared
// earlier in AdapterState.
AdapterState::AdapterState(const AdapterConfig& config, const AdapterServices& services)
    : services(services),
      drive_count(checked_drive_count(config)),
      first_drive(config.first_drive),
      pool(buffer_sets_for(config)),
      attentions(drive_count) {
    // Unit numbers equal vector indexes, which AdapterState::unit relies on: controller units take
    // the first kControllerUnits numbers and the drives the rest.
    for (std::uint32_t number = 0; number < kControllerUnits + drive_count; ++number)
        units.push_back(std::make_unique<Unit>(number));
}

Adapter::Adapter(const AdapterConfig& config, const AdapterServices& services)
    : state_(std::make_unique<AdapterState>(config, services)) {}

Adapter::~Adapter() = default;

std::uint32_t Adapter::drive_count() const { return state_->drive_count; }
std::uint32_t Adapter::bus_count() const { return driver::bus_count(state_->drive_count); }
std::uint32_t Adapter::buffer_set_count() const { return static_cast<std::uint32_t>(state_->pool.size()); }

SrbStatus Adapter::execute_scsi(ScsiRequest& request) {
    // Cleared first, so a request refused before any handler runs, such as a selection timeout,
    // reports nothing transferred and good status.
    request.transferred = 0;
    request.scsi_status = kScsiGood;
    const ScsiAddress& a = request.address;
    // Only LUN 0 on a target below kTargetsPerBus can name a unit; unit() also yields null past
    // the configured units, and both cases answer as a selection timeout.
    Unit* unit = a.lun == 0 && a.target < kTargetsPerBus ? state_->unit(unit_of(a)) : nullptr;
    SrbStatus status = unit ? execute_command(*state_, *unit, request) : SrbStatus::selection_timeout;
    // A pending read leaves request.status unset here; it is completed later through
    // complete_finished.
    if (status != SrbStatus::pending) request.status = status;
    return status;
}

SrbStatus Adapter::control(std::span<std::uint8_t> buffer) {
    namespace control = wire::control;
    // The header must fit, its code must be update_drive, and then the update data must fit; the
    // two bytes after the header are bus and target.
    if (buffer.size() < control::kHeaderSize) return SrbStatus::invalid_request;
    if (control::read_header(buffer).code != control::code::update_drive) return SrbStatus::invalid_request;
    if (buffer.size() < control::kHeaderSize + control::kUpdateDataSize) return SrbStatus::invalid_request;
    return update_drive(buffer[control::kHeaderSize], buffer[control::kHeaderSize + 1]);
}

SrbStatus Adapter::update_drive(std::uint8_t bus, std::uint8_t target) {
    Unit* unit = target < kTargetsPerBus ? state_->unit(unit_of({bus, target, 0})) : nullptr;
    if (!unit) return SrbStatus::selection_timeout;
    unit->set(unit_flag::update);
    return SrbStatus::success;
}

SrbStatus Adapter::abort_command(const ScsiAddress& address) {
    Unit* unit = address.target < kTargetsPerBus ? state_->unit(unit_of(address)) : nullptr;
    if (!unit) return SrbStatus::selection_timeout;
    // An idle unit, or one whose request has already finished, has nothing to abort.
    if (!unit->has(unit_flag::busy) || unit->has(unit_flag::done)) return SrbStatus::abort_failed;
    unit->set(unit_flag::abort);
    return SrbStatus::success;
}

SrbStatus Adapter::reset_bus() {
    // Unlike abort_command, a busy drive is flagged even when its request is done; controller
    // units are skipped.
    for (auto& unit : state_->units)
        if (is_drive_unit(unit->number()) && unit->has(unit_flag::busy)) unit->set(unit_flag::abort);
    return SrbStatus::success;
}

void Adapter::attach_initiator(std::uint64_t initiator, std::optional<std::uint8_t> initial) {
    // Initiator 0 stands for the host's own requests, which execute_command never checks for
    // attentions, so it gets no entry.
    if (initiator != 0) state_->attentions.attach(initiator, initial);
}

void Adapter::detach_initiator(std::uint64_t initiator) { state_->attentions.detach(initiator); }

SrbStatus Adapter::reset_unit(const ScsiAddress& address, std::uint64_t initiator) {
    Unit* unit = address.target < kTargetsPerBus ? state_->unit(unit_of(address)) : nullptr;
    if (!unit || !is_drive_unit(unit->number())) return SrbStatus::selection_timeout;
    // An unfinished request is aborted as in abort_command; the reset attention is raised in
    // either case.
    if (unit->has(unit_flag::busy) && !unit->has(unit_flag::done)) unit->set(unit_flag::abort);
    state_->attentions.raise(drive_of_unit(unit->number()), sense::kAscResetOccurred, initiator);
    return SrbStatus::success;
}

std::size_t Adapter::complete_finished(const std::function<void(ScsiRequest&)>& complete) {
    return complete_finished_reads(*state_, complete);
}

}  // namespace qpx::driver
