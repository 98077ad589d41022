/*
 * Connects the player to the SCSI port whose driver is "qpxmport". map_ring sends that port a
 * control request and gets back a mapping of the player ring. It returns the ring's bytes together
 * with a lease that keeps the mapping and its device connection open, plus a probe that says
 * whether the port host still answers. send keeps a separate connection, guarded by mutex_, and
 * delivers position and shutdown reports as WRITE BUFFER pass-through commands to fixed targets.
 */
#include "driver_link.h"

#include <array>

#include "bytes/byte_order.h"
#include "drives/drive_letters.h"
#include "ring_reader.h"
#include "wire/cdb.h"
#include "wire/control.h"
#include "wire/player_ring.h"

namespace qpx::player {
namespace {

namespace ring = wire::player_ring;

constexpr std::uint32_t kReportTimeoutSeconds = 5;

// Port 2 gives the device path \\.\Scsi2:.
std::string port_device_name(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }

// One try: the port host is up or it is not; the poll thread tries again later.
devices::OpenRetry once() {
    devices::OpenRetry r;
    r.attempts = 1;
    // The wait is a no-op because only one attempt is made.
    r.wait = [](std::chrono::milliseconds) {};
    return r;
}

}  // namespace

std::optional<int> PortLink::find_port() {
    // The first published port with that driver is used.
    for (const auto& p : drives::scsi_ports())
        if (p.driver == "qpxmport") return p.number;
    return std::nullopt;
}

std::optional<MappedRing> PortLink::map_ring(std::string& why) {
    const auto port = find_port();
    if (!port) {
        why = "no qpxmport port is published";
        return std::nullopt;
    }
    devices::Device device;
    if (const auto ec = devices::open_device(port_device_name(*port), device, once())) {
        why = "cannot open " + port_device_name(*port) + ": " + ec.message();
        return std::nullopt;
    }
    // The control header alone, with a signature of zero bytes.
    std::array<std::uint8_t, wire::control::kHeaderSize> header{};
    wire::control::write_header(header, {.code = wire::control::code::map_player_ring});
    std::array<std::uint8_t, wire::control::kRingAnswerSize> address{};
    devices::MiniportResult result;
    if (const auto ec = device.miniport_control(header, address, result)) {
        why = "the map player ring request failed: " + ec.message();
        return std::nullopt;
    }
    // The answer must be complete, its first 32-bit word nonzero, and a ring mapping attached; any
    // failure gets the same message.
    if (!result.succeeded() || result.returned < address.size() || bytes::load_le32(address, 0) == 0 || !result.ring) {
        why = "the port host did not hand over the player ring";
        return std::nullopt;
    }
    const auto bytes = result.ring->bytes();
    if (!wire::player_ring::has_signature(bytes)) {
        why = "the player ring does not begin with its signature";
        return std::nullopt;
    }
    // The connection that mapped the ring stays open: while INQUIRY to the
    // first controller unit is answered on it, the same port host runs.
    struct Lease {
        std::shared_ptr<devices::PlayerRingMapping> ring;
        devices::Device device;
    };
    // The lease is shared with the probe lambda, so the mapping and the device stay open as long
    // as any copy of the returned ring lives.
    auto lease = std::make_shared<Lease>(Lease{result.ring, std::move(device)});
    const auto alive = [lease] {
        const auto inquiry = wire::cdb::inquiry(36);
        std::array<std::uint8_t, 36> data{};
        std::array<std::uint8_t, 24> sense{};
        devices::PassThroughDirect request;
        request.cdb = inquiry;
        request.direction = devices::DataDirection::in;
        request.data = data;
        request.sense = sense;
        // pass_through_direct returns an error code, where false means the call went through; the
        // probe also needs the SRB to report success.
        return !lease->device.pass_through_direct(request) && request.srb_status == devices::kSrbSuccess;
    };
    return MappedRing{bytes, lease, alive};
}

bool PortLink::send(std::uint8_t target, std::vector<std::uint8_t> message) {
    std::lock_guard lock(mutex_);
    // A connection broken by a restarted port host is opened anew once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!device_.is_open()) {
            const auto port = find_port();
            // open_device returns an error code, so a true value means the open failed and the
            // report is dropped.
            if (!port || devices::open_device(port_device_name(*port), device_, once())) return false;
        }
        std::array<std::uint8_t, 24> sense{};
        devices::PassThroughDirect request;
        request.bus = 0;
        request.target = target;
        request.lun = 0;
        const auto write_buffer = wire::cdb::write_buffer_message();
        request.cdb = write_buffer;
        request.direction = devices::DataDirection::out;
        request.data = message;
        request.sense = sense;
        request.timeout_seconds = kReportTimeoutSeconds;
        // Once the call itself succeeds, the SRB status decides the result without a retry; only a
        // failed call closes the connection and tries once more.
        if (!device_.pass_through_direct(request)) return request.srb_status == devices::kSrbSuccess;
        device_.close();
    }
    return false;
}

bool PortLink::report_position(std::uint32_t unit, std::uint32_t frames) {
    return send(ring::kReportTarget, ring::position_report(unit, frames));
}

bool PortLink::report_shutdown() { return send(ring::kShutdownTarget, ring::shutdown()); }

}  // namespace qpx::player
