/*
 * Turns the iSCSI target's commands on global drive numbers into PortJobs for the port holding the
 * drive. run maps the drive through place_of, builds the job, records it in running_ for abort and
 * submits it. The job's on_finish clears that record, copies the port's answer into the target's
 * request through answer and then calls the target's completion. attach, detach and reset pass
 * through to the port using the connection's initiator number.
 */
#include "iscsi_runner.h"

#include <algorithm>

#include "qpx/driver/adapter_layout.h"

namespace qpx::host {
namespace {

// Copies the port's answer into the target's request.
void answer(const PortJob& job, driver::ScsiRequest& request) {
    // Either test alone reports the request as aborted, with good SCSI status and no data moved.
    if (job.wire_status != devices::protocol::Status::ok || job.status == driver::SrbStatus::pending) {
        // The port host is stopping: the command did not run.
        request.status = driver::SrbStatus::aborted;
        request.scsi_status = driver::kScsiGood;
        request.transferred = 0;
        return;
    }
    request.status = job.status;
    request.scsi_status = job.request.scsi_status;
    // The length is clamped to the target's buffer, so a larger reported count cannot overrun it.
    // Sense is copied only as far as both buffers reach.
    request.transferred = std::min(job.request.transferred, request.data.size());
    std::copy_n(job.sense.begin(), std::min(job.sense.size(), request.sense.size()), request.sense.begin());
}

}  // namespace

IscsiRunner::IscsiRunner(const std::vector<std::unique_ptr<PortDispatcher>>& ports) : ports_(ports) {}

IscsiRunner::~IscsiRunner() = default;

IscsiRunner::Place IscsiRunner::place_of(std::uint32_t drive) const {
    // For a port whose first drive is 4 with 3 drives, drives 4 to 6 map to its drives 0 to 2.
    // Drive 7 moves on to the next port, or to an empty Place. The subtraction avoids adding
    // first_drive and drive_count.
    for (const auto& p : ports_)
        if (drive >= p->first_drive() && drive - p->first_drive() < p->drive_count())
            return {p.get(), drive - p->first_drive()};
    return {};
}

void IscsiRunner::run(std::uint32_t drive, driver::ScsiRequest& request, std::function<void()> completion) {
    const Place place = place_of(drive);
    if (!place.port) {
        // No port holds the drive, so the request is answered at once as a selection timeout.
        request.status = driver::SrbStatus::selection_timeout;
        request.transferred = 0;
        completion();
        return;
    }
    auto job = std::make_shared<PortJob>();
    job->kind = PortJob::Kind::scsi;
    job->connection = initiator_of(request.initiator);
    job->request.address = driver::address_of_drive(place.drive);
    job->request.cdb = request.cdb;
    // The drive answers straight into the target's buffer, which the target
    // keeps until the completion has run.
    job->request.data = request.data;
    // The sense buffer holds at least kFullSenseBytes, so the drive can write full sense even when
    // the target's buffer is smaller. answer copies back only what fits.
    job->sense.assign(std::max(kFullSenseBytes, request.sense.size()), 0);
    job->request.sense = job->sense;
    job->direction = devices::protocol::Direction::in;
    // The raw job pointer is captured, not the shared_ptr, so the job does not keep itself alive.
    // request is captured by reference and must stay valid until completion runs.
    job->on_finish = [this, drive, job = job.get(), &request, completion = std::move(completion)] {
        {
            std::lock_guard lock(mutex_);
            running_.erase(drive);
        }
        answer(*job, request);
        completion();
    };
    {
        std::lock_guard lock(mutex_);
        // A weak_ptr does not extend the job's life. A later run on the same drive replaces the
        // entry.
        running_[drive] = job;
    }
    place.port->submit(std::move(job));
}

void IscsiRunner::abort(std::uint32_t drive) {
    const Place place = place_of(drive);
    if (!place.port) return;
    std::shared_ptr<PortJob> job;
    {
        std::lock_guard lock(mutex_);
        // lock() yields null once the job is gone, and then nothing is aborted.
        if (const auto it = running_.find(drive); it != running_.end()) job = it->second.lock();
    }
    if (job) place.port->abort_job(std::move(job));
}

void IscsiRunner::attach(std::uint64_t initiator, std::uint32_t drive) {
    // A new nexus begins with a reset to report, as on any SCSI target.
    if (const Place place = place_of(drive); place.port)
        place.port->attach(initiator_of(initiator), driver::sense::kAscResetOccurred);
}

void IscsiRunner::detach(std::uint64_t initiator, std::uint32_t drive) {
    if (const Place place = place_of(drive); place.port) place.port->detach(initiator_of(initiator));
}

void IscsiRunner::reset(std::uint32_t drive, std::uint64_t initiator) {
    if (const Place place = place_of(drive); place.port) place.port->reset_drive(place.drive, initiator_of(initiator));
}

}  // namespace qpx::host
