// The client side of the port host's devices: a program opens a SCSI port
// ("\\.\Scsi1:") or an emulated drive by its letter ("\\.\G:") and sends the
// control calls the port answers: miniport control (a 28-byte control header
// and data), SCSI pass-through with the caller's buffers, and the drive's
// SCSI address. Each open device is one connection to the port host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>
#include <string_view>
#include <system_error>

#include "client/device_errors.h"
#include "client/device_name.h"
#include "client/unique_fd.h"
#include "drives/drive_letters.h"

namespace qpx::devices {

// How often a device open is tried and how long apart. A port host that is
// starting up, or republishing its drives, answers a moment later.
struct OpenRetry {
    int attempts = 5;
    std::chrono::milliseconds interval{1000};
    // Waits between attempts; empty means sleeping. Tests pass one that records.
    std::function<void(std::chrono::milliseconds)> wait;
};

// Request status values of the port (the driver's SRB status codes).
inline constexpr std::uint8_t kSrbSuccess = 0x01;

// The player ring mapped into this process, shared with the port host.
class PlayerRingMapping {
public:
    // Maps `fd` (the ring's memory) read/write and shared; throws
    // std::system_error when it cannot.
    explicit PlayerRingMapping(const UniqueFd& fd);
    ~PlayerRingMapping();
    PlayerRingMapping(const PlayerRingMapping&) = delete;
    PlayerRingMapping& operator=(const PlayerRingMapping&) = delete;

    std::span<std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct MiniportResult {
    std::uint8_t srb_status = 0;
    std::size_t returned = 0;  // bytes written into the output buffer
    // The map player ring code: the ring, mapped. Bytes 0..3 of the output
    // are then non-zero, and 0 when the ring could not be mapped.
    std::shared_ptr<PlayerRingMapping> ring;
    bool succeeded() const { return srb_status == kSrbSuccess; }
};

enum class DataDirection : std::uint8_t { none = 0, in = 1, out = 2 };

struct PassThroughDirect {
    // The addressed unit, used on port devices; a drive device always
    // addresses its own drive.
    std::uint8_t bus = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::span<const std::uint8_t> cdb;  // 1..16 bytes
    DataDirection direction = DataDirection::none;
    std::span<std::uint8_t> data;   // data-in is written here, data-out read from here
    std::span<std::uint8_t> sense;  // at most 255 bytes
    std::uint32_t timeout_seconds = 10;

    // Answered by the call.
    std::uint8_t srb_status = 0;
    std::uint8_t scsi_status = 0;
    std::size_t transferred = 0;
    std::size_t sense_returned = 0;
};

// How long a call waits for the port host's answer, unless the call's own
// time-out is longer: a stopped host must not hang its clients.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};

class Device {
public:
    Device() = default;

    // How long opening the device and each call wait for the answer; a
    // pass-through waits its own time-out plus this. 0 waits without end.
    // A call that times out fails with DeviceErrc::timed_out and closes the
    // device. Set it before open() to bound the opening too. Until it is
    // set, miniport control calls wait without end (a held request waits for
    // its release) and the other calls kDefaultReplyTimeout.
    void set_reply_timeout(std::chrono::milliseconds timeout) { reply_timeout_ = control_timeout_ = timeout; }
    std::chrono::milliseconds reply_timeout() const { return reply_timeout_; }

    // Opens a device by name, trying as `retry` says while the port host
    // cannot be reached or does not (yet) know the device.
    static std::error_code open(std::string_view name, Device& out, const OpenRetry& retry = {});

    bool is_open() const { return socket_.valid(); }
    DeviceName::Kind kind() const { return kind_; }
    void close() { socket_.reset(); }

    // IOCTL_SCSI_MINIPORT: `input` is the control buffer (header and data);
    // up to output.size() bytes of the answer are written to `output`.
    // `input` and `output` may be the same memory.
    std::error_code miniport_control(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                     MiniportResult& result);
    // IOCTL_SCSI_PASS_THROUGH_DIRECT.
    std::error_code pass_through_direct(PassThroughDirect& request);
    // IOCTL_SCSI_GET_ADDRESS of a drive device.
    std::error_code get_address(drives::ScsiAddress& out);

private:
    std::error_code open_once(const DeviceName& name);
    // Bounds the socket's waits for the next exchange (0: none).
    void bound_waits(std::chrono::milliseconds timeout);
    // Closes the device after a call that timed out: a late answer must not
    // be taken for the next call's.
    std::error_code closed_on_time_out(std::error_code ec);
    UniqueFd socket_;
    std::chrono::milliseconds reply_timeout_ = kDefaultReplyTimeout;
    std::chrono::milliseconds control_timeout_{0};
    std::chrono::milliseconds socket_timeout_{0};  // what the socket is set to
    DeviceName::Kind kind_ = DeviceName::Kind::port;
    // Kept between requests, so a reply's frame is not allocated afresh each time.
    std::vector<std::uint8_t> reply_body_;
};

// Opens a device once per call; shorthand for tools and tests.
std::error_code open_device(std::string_view name, Device& out, const OpenRetry& retry = {});

}  // namespace qpx::devices
