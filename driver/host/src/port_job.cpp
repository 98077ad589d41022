/*
 * Carries one client request through the host: the make_ functions copy a wire request into a new
 * shared PortJob, the adapter side fills in the answer and calls finish(), and the connection
 * learns of it through the job's Waker, a non-blocking eventfd it can poll beside its socket.
 * finish() publishes the answer, wakes the waiter and runs the one-shot callback, in that order.
 */
#include "port_job.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace qpx::host {
// The counter starts at zero. Non-blocking means a clear() with nothing signalled returns at once
// instead of hanging.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Waker::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void Waker::clear() {
    std::uint64_t count;
    // Without semaphore mode, one read takes the whole counter back to zero, so a single clear()
    // covers any number of signals.
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

void PortJob::finish() {
    // The release store pairs with the acquire load in done(): a thread that sees done also sees
    // the status and buffers written before finish().
    done_.store(true, std::memory_order_release);
    if (waker) waker->signal();
    // std::exchange empties on_finish before the call, so a second finish() does not run it again.
    if (on_finish) std::exchange(on_finish, nullptr)();
}

std::shared_ptr<PortJob> make_scsi_job(ConnectionId connection, const devices::protocol::PassThroughRequest& wire,
                                       const driver::ScsiAddress& address) {
    auto job = std::make_shared<PortJob>();
    job->kind = PortJob::Kind::scsi;
    job->connection = connection;
    job->request.address = address;
    std::copy_n(wire.cdb.begin(), wire.cdb_length, job->request.cdb.begin());
    // Outgoing data is the client's payload; otherwise a zeroed buffer of data_length receives
    // what the drive returns.
    if (wire.direction == devices::protocol::Direction::out)
        job->data = wire.data_out;
    else
        job->data.assign(wire.data_length, 0);
    job->direction = wire.direction;
    job->sense_wanted = wire.sense_length;
    // A client asking for 8 sense bytes gets an 18-byte buffer, with sense_wanted still 8.
    job->sense.assign(std::max<std::size_t>(wire.sense_length, kFullSenseBytes), 0);
    job->request.data = job->data;
    job->request.sense = job->sense;
    job->timeout_seconds = wire.timeout_seconds;
    return job;
}

std::shared_ptr<PortJob> make_control_job(ConnectionId connection, const devices::protocol::MiniportRequest& wire) {
    auto job = std::make_shared<PortJob>();
    job->kind = PortJob::Kind::control;
    job->connection = connection;
    job->input_length = wire.buffer.size();
    job->output_length = wire.output_length;
    job->control = wire.buffer;
    // Input and output share one buffer, as buffered control calls do.
    job->control.resize(std::max(job->input_length, job->output_length), 0);
    return job;
}

}  // namespace qpx::host
