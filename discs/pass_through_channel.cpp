/*
 * Sends data-in SCSI commands to an emulated drive by pass-through on its device, and turns what
 * the device layer reports into a ScsiOutcome. open builds the device name from the letter and
 * returns a channel that owns the opened device. execute_in then runs each command with its own
 * 24-byte sense buffer. A failed pass-through call leaves the outcome undelivered.
 */
#include "discs/pass_through_channel.h"

#include <algorithm>
#include <array>

#include "wire/opcodes.h"
#include "wire/sense.h"

namespace qpx::cdrom {

std::unique_ptr<PassThroughChannel> PassThroughChannel::open(char letter, const devices::OpenRetry& retry,
                                                             std::string& error) {
    // For 'G' this gives \\.\G:.
    const std::string name = std::string("\\\\.\\") + letter + ":";
    devices::Device device;
    if (std::error_code ec = devices::Device::open(name, device, retry)) {
        error = std::string(1, letter) + ": the emulated drive cannot be reached (" + ec.message() + ")";
        return nullptr;
    }
    return std::unique_ptr<PassThroughChannel>(new PassThroughChannel(std::move(device), letter));
}

ScsiOutcome PassThroughChannel::execute_in(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data,
                                           std::chrono::milliseconds timeout) {
    std::array<std::uint8_t, 24> sense{};
    devices::PassThroughDirect request;
    request.cdb = cdb;
    request.direction = devices::DataDirection::in;
    request.data = data;
    request.sense = sense;
    // Whole seconds, rounded up and never below one: 1500 ms gives 2, and 0 ms gives 1.
    request.timeout_seconds = static_cast<std::uint32_t>(std::max<long long>(1, (timeout.count() + 999) / 1000));
    ScsiOutcome outcome;
    if (device_.pass_through_direct(request)) return outcome;  // not delivered
    outcome.delivered = true;
    outcome.scsi_status = request.scsi_status;
    // The port failed while the drive said GOOD, so status 2 keeps good() false. READ TOC is
    // exempt from the short-read check that follows.
    if (request.srb_status != devices::kSrbSuccess && outcome.scsi_status == 0) outcome.scsi_status = 2;
    // A good status with fewer bytes than asked for is no good read.
    if (outcome.scsi_status == 0 && request.transferred < data.size() && data.size() != 0 && cdb[0] != wire::op::read_toc)
        outcome.scsi_status = 2;
    // Clamped so first() never runs past the 24-byte buffer.
    const std::size_t returned = std::min<std::size_t>(request.sense_returned, sense.size());
    if (const auto s = wire::parse_sense(std::span(sense).first(returned))) {
        outcome.sense_key = s->key;
        outcome.asc = s->asc;
        outcome.ascq = s->ascq;
    }
    return outcome;
}

}  // namespace qpx::cdrom
