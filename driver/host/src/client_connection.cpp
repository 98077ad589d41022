/*
 * Serves one client socket on its own thread: serve() waits for a request, reads one frame within
 * the frame time, decodes it and hands it to handle(), which opens a device or builds a job,
 * submits it to the port and blocks in wait_for() until the job is done or the client hangs up.
 * The atomic state (waiting, busy, closed) is shared with server threads that call
 * close_if_unused(), unused() and closing(); each change between waiting and busy or closed is a
 * compare-exchange, so a server close and the start of a request cannot both succeed. has_device_
 * turns true once open() succeeds and from then on disables the idle timeout.
 */
#include "client_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "client/frame_io.h"
#include "qpx/driver/adapter_layout.h"
#include "wire/sense.h"

namespace qpx::host {
namespace {

namespace proto = devices::protocol;
using driver::SrbStatus;

}  // namespace

// waiting_since_ starts at construction, so a connection that never sends anything ages from the
// moment it was made; it is kept as a clock count so it fits in an atomic.
ClientConnection::ClientConnection(devices::UniqueFd socket, ConnectionId id, PortDirectory ports,
                                   ConnectionTimes times)
    : socket_(std::move(socket)),
      id_(id),
      ports_(ports),
      times_(times),
      waiting_since_(std::chrono::steady_clock::now().time_since_epoch().count()),
      waker_(std::make_shared<Waker>()) {}

// shutdown, not close: the descriptor stays owned by socket_, while a poll or read blocked on it
// in the serving thread wakes with end of stream.
void ClientConnection::shut_down() { ::shutdown(socket_.get(), SHUT_RDWR); }

bool ClientConnection::close_if_unused() {
    if (has_device_.load()) return false;
    State expected = State::waiting;
    // Fails while a request is being handled (busy) or when the connection is already closed.
    if (!state_.compare_exchange_strong(expected, State::closed)) return false;
    // The device open that may be on its way is not read any more.
    shut_down();
    return true;
}

bool ClientConnection::unused() const { return !has_device_.load() && state_.load() == State::waiting; }

std::chrono::steady_clock::time_point ClientConnection::waiting_since() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(waiting_since_.load()));
}

bool ClientConnection::wait_for_request() {
    waiting_since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    // Closed by the server stays closed.
    State answered = State::busy;
    // Only busy turns back to waiting: if the server set closed, the exchange fails and closed
    // stays. On the first call the state is already waiting and the failed exchange changes
    // nothing.
    state_.compare_exchange_strong(answered, State::waiting);
    // With a device open the wait has no end (-1); otherwise it is the idle time, 30000 ms by
    // default.
    const int timeout = has_device_.load() ? -1 : static_cast<int>(times_.idle.count());
    pollfd fd{socket_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    // poll gives 0 on timeout and below 0 on a failure other than EINTR; both end the connection
    // and mark it closed so closing() reports it.
    if (ready <= 0) {
        // Idle for too long with no device open (or the wait failed).
        state_.store(State::closed);
        return false;
    }
    // A request (or the end) is there; the server may have closed the connection just before.
    State expected = State::waiting;
    // A client that hung up also makes the socket readable; read_frame then does not return ok and
    // serve() ends.
    return state_.compare_exchange_strong(expected, State::busy);
}

void ClientConnection::serve() {
    std::vector<std::uint8_t> body;
    while (wait_for_request()) {
        // The deadline is taken as the read starts, so the whole frame must arrive within
        // times_.frame, 5000 ms by default.
        const devices::FrameRead read = devices::read_frame(socket_.get(), body, proto::kMaxFrameBody, nullptr,
                                                            std::chrono::steady_clock::now() + times_.frame);
        if (read == devices::FrameRead::too_large) {
            // The rest of the stream cannot be framed any more.
            reply_status(0, proto::Status::too_large);
            break;
        }
        if (read != devices::FrameRead::ok) break;
        proto::DecodedRequest request = proto::decode_request(body);
        // A frame that was read whole but does not decode is answered with its status, and the
        // connection goes on, since the stream is still framed.
        if (request.status != proto::Status::ok) {
            if (!reply_status(request.function, request.status)) break;
            continue;
        }
        if (!handle(request.function, request.body)) break;
    }
    // The port is told the connection is gone before the socket is shut down.
    if (port_) port_->detach(id_);
    // The client sees the end at once; the descriptor goes with the object.
    ::shutdown(socket_.get(), SHUT_RDWR);
}

bool ClientConnection::handle(std::uint8_t function, proto::RequestBody& body) {
    // Open is handled before the port check because it is the only request valid without an open
    // device; a second open gets already_open.
    if (const auto* o = std::get_if<proto::OpenRequest>(&body)) return reply_status(function, open(*o));
    if (!port_) return reply_status(function, proto::Status::not_open);
    if (std::holds_alternative<proto::GetAddressRequest>(body)) {
        // Only a drive device has an address; a connection opened on a port gets
        // invalid_for_device.
        if (!drive_) return reply_status(function, proto::Status::invalid_for_device);
        proto::Reply r{proto::Function::get_address, proto::Status::ok,
                       proto::AddressReply{static_cast<std::uint8_t>(port_->port()), drive_->bus, drive_->target,
                                           drive_->lun}};
        return reply(r);
    }
    if (const auto* m = std::get_if<proto::MiniportRequest>(&body)) return miniport(*m);
    // Any request that is not open, get-address or miniport is taken as the pass-through
    // alternative.
    return pass_through(std::get<proto::PassThroughRequest>(body));
}

proto::Status ClientConnection::open(const proto::OpenRequest& request) {
    if (port_) return proto::Status::already_open;
    PortDispatcher* port = ports_.find(request.port);
    if (!port) return proto::Status::no_such_device;
    // A drive is refused unless its LUN is 0, its target lies within a bus, its unit is a drive
    // unit and its drive number is below the port's drive count; a port open needs no address.
    if (request.kind == proto::DeviceKind::drive) {
        const driver::ScsiAddress address{request.bus, request.target, request.lun};
        const std::uint32_t unit = driver::unit_of(address);
        if (request.lun != 0 || request.target >= driver::kTargetsPerBus || !driver::is_drive_unit(unit) ||
            driver::drive_of_unit(unit) >= port->drive_count())
            return proto::Status::no_such_device;
        drive_ = address;
    }
    // port_ and has_device_ are set only after all checks pass, so a refused open leaves the
    // connection as it was and still closable when idle.
    port_ = port;
    port_->attach(id_);
    has_device_.store(true);
    return proto::Status::ok;
}

bool ClientConnection::miniport(const proto::MiniportRequest& request) {
    auto job = make_control_job(id_, request);
    // The shared waker lets the port wake this thread in wait_for() when the job finishes.
    job->waker = waker_;
    port_->submit(job);
    if (!wait_for(*job)) return false;
    if (job->wire_status != proto::Status::ok)
        return reply_status(static_cast<std::uint8_t>(proto::Function::miniport), job->wire_status);
    proto::MiniportReply answer;
    answer.srb_status = static_cast<std::uint8_t>(job->status);
    // Only the first output_length bytes of the job's control buffer go back, and the job's
    // ring_fd descriptor is sent along with the frame.
    answer.output.assign(job->control.begin(),
                         job->control.begin() + static_cast<std::ptrdiff_t>(job->output_length));
    return reply({proto::Function::miniport, proto::Status::ok, std::move(answer)}, job->ring_fd.get());
}

bool ClientConnection::pass_through(const proto::PassThroughRequest& request) {
    // A drive connection always uses the address it opened; a port connection takes the address
    // from each request.
    const driver::ScsiAddress address = drive_ ? *drive_ : driver::ScsiAddress{request.bus, request.target, request.lun};
    auto job = make_scsi_job(id_, request, address);
    job->waker = waker_;
    port_->submit(job);
    if (!wait_for(*job)) return false;
    if (job->wire_status != proto::Status::ok)
        return reply_status(static_cast<std::uint8_t>(proto::Function::pass_through), job->wire_status);

    proto::PassThroughReply answer;
    answer.srb_status = static_cast<std::uint8_t>(job->status);
    answer.scsi_status = job->request.scsi_status;
    // Sense data is sent only with error_with_sense. When the caller's sense room is smaller than
    // the fixed sense fields, the status becomes plain error and no sense goes out.
    if (job->status == SrbStatus::error_with_sense) {
        if (job->sense_wanted >= wire::kFixedSenseFields)
            answer.sense.assign(job->sense.begin(), job->sense.begin() + static_cast<std::ptrdiff_t>(job->sense_wanted));
        else
            answer.srb_status = static_cast<std::uint8_t>(SrbStatus::error);  // no room for the sense data
    }
    // The reported count is capped by the buffer size: a drive reporting 4096 bytes into a
    // 2048-byte buffer is answered as 2048.
    answer.transferred = static_cast<std::uint32_t>(std::min(job->request.transferred, job->data.size()));
    // The data-in bytes go out from the drive's buffer as they are.
    const std::span<const std::uint8_t> data_in = job->direction == proto::Direction::in
                                                      ? std::span<const std::uint8_t>(job->data).first(answer.transferred)
                                                      : std::span<const std::uint8_t>();
    // The reply head and the data-in bytes go out as one frame; for other directions the data part
    // is empty.
    return devices::send_frame(socket_.get(), {proto::encode_pass_through_head(answer), data_in});
}

bool ClientConnection::wait_for(const PortJob& job) {
    // POLLRDHUP notices a client that closed its end even while no request is being read.
    pollfd fds[2] = {{socket_.get(), POLLRDHUP, 0}, {waker_->fd(), POLLIN, 0}};
    while (!job.done()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The waker is cleared before job.done() is checked again, so a completion signalled after
        // this check wakes the next poll.
        if (fds[1].revents & POLLIN) waker_->clear();
        // A finished job is answered even when the client hung up at the same moment; only an
        // unfinished one is abandoned.
        if (job.done()) break;
        // Returning false ends serve(), which then detaches from the port.
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
}

bool ClientConnection::reply(const proto::Reply& r, int pass_fd) {
    return devices::send_frame(socket_.get(), proto::encode_reply(r), pass_fd);
}

bool ClientConnection::reply_status(std::uint8_t function, proto::Status status) {
    return devices::send_frame(socket_.get(), proto::encode_status_reply(function, status));
}

}  // namespace qpx::host
