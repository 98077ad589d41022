/*
 * Provides a fake host for the core: requests are built with their own buffers, passed to
 * Adapter::execute_scsi, and completed through complete_finished. The result is then copied into
 * an Answer for the tests to compare. ControllableExecutor decides whether the work behind a
 * pending request runs at once or waits for the test. insert() relies on the order drive list,
 * update, then two TEST UNIT READY commands, which brings a drive to ready through its one
 * medium-changed attention.
 */
#include "core_harness.h"

#include <gtest/gtest.h>

#include "qpx/driver/srb_status.h"

namespace qpx::driver::test {

void ControllableExecutor::queue(std::function<void()> item) {
    // While not holding, an item runs inside queue(), so a request served by a work item is
    // usually finished before execute_scsi returns.
    if (holding_)
        items_.push_back(std::move(item));
    else
        item();
}

bool ControllableExecutor::run_next() {
    if (items_.empty()) return false;
    // The item is moved out and popped before it runs, so an item that queues more work can extend
    // the deque safely.
    auto item = std::move(items_.front());
    items_.pop_front();
    item();
    return true;
}

void ControllableExecutor::release_all() {
    // holding_ is cleared first, so items queued by the ones being released run at once instead of
    // being held again.
    holding_ = false;
    while (run_next()) {}
}

// Byte 4 is the allocation length, parameter list length or flag byte, depending on the opcode.
Cdb cdb6(std::uint8_t op, std::uint8_t byte4) { return {op, 0, 0, 0, byte4, 0}; }

// LBA big-endian in bytes 2 to 5, block count big-endian in bytes 7 and 8.
Cdb read10_cdb(std::uint32_t lba, std::uint16_t blocks) {
    return {0x28,
            0,
            static_cast<std::uint8_t>(lba >> 24),
            static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba),
            0,
            static_cast<std::uint8_t>(blocks >> 8),
            static_cast<std::uint8_t>(blocks),
            0};
}

// Byte 1 = 0x02 asks for MSF addresses instead of LBAs; byte 6 is the first track to report.
Cdb read_toc_cdb(bool msf, std::uint8_t format, std::uint8_t start_track, std::uint16_t allocation) {
    return {0x43,
            static_cast<std::uint8_t>(msf ? 0x02 : 0x00),
            format,
            0,
            0,
            0,
            start_track,
            static_cast<std::uint8_t>(allocation >> 8),
            static_cast<std::uint8_t>(allocation),
            0};
}

Answer answer_of(const ScsiRequest& r) {
    Answer a;
    a.status = r.status;
    a.scsi_status = r.scsi_status;
    // Key and ASC are read only when sense was written, from the fixed-format bytes 2 (low nibble)
    // and 12.
    if (r.status == SrbStatus::error_with_sense) {
        a.key = r.sense[2] & 0x0F;
        a.asc = r.sense[12];
    }
    a.transferred = r.transferred;
    // The copy is bounded by the buffer size, so a transferred count larger than the buffer never
    // reads past its end.
    a.data.assign(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(std::min(r.transferred, r.data.size())));
    return a;
}

// The adapter is the last member, so every fake it is given is already constructed when its
// constructor runs.
CoreHarness::CoreHarness(std::uint32_t drives, std::uint32_t buffer_sets)
    : adapter(AdapterConfig{drives, buffer_sets},
              AdapterServices{work, drive_list, opener, player, completion, &shutdown, &eject}) {}

PendingRequest& CoreHarness::start(std::uint32_t drive, const Cdb& cdb, std::size_t data_length) {
    // started_ is a deque: emplace_back keeps earlier PendingRequests in place, so references
    // returned by start() stay valid.
    PendingRequest& p = started_.emplace_back();
    // 0xCD fill makes bytes the core never wrote easy to tell apart from written zeros.
    p.data.assign(data_length, 0xCD);
    p.request.address = address_of_drive(drive);
    p.request.initiator = initiator;
    std::copy(cdb.begin(), cdb.end(), p.request.cdb.begin());
    p.request.data = p.data;
    p.request.sense = p.sense;
    adapter.execute_scsi(p.request);
    return p;
}

Answer CoreHarness::collect(PendingRequest& pending) {
    // Completes every finished request, not only `pending`; until its work ran, `pending` still
    // answers status pending.
    adapter.complete_finished([](ScsiRequest&) {});
    return answer_of(pending.request);
}

Answer CoreHarness::send(ScsiAddress address, const Cdb& cdb, std::size_t data_length,
                         const std::vector<std::uint8_t>& data_out) {
    // Outgoing data, when given, becomes the buffer itself, and data_length is then ignored.
    std::vector<std::uint8_t> data = data_out.empty() ? std::vector<std::uint8_t>(data_length, 0xCD) : data_out;
    std::vector<std::uint8_t> sense(18, 0);
    ScsiRequest r;
    r.address = address;
    r.initiator = initiator;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.data = data;
    r.sense = sense;
    if (adapter.execute_scsi(r) == SrbStatus::pending) {
        bool completed = false;
        // A request counts as completed only if its own object is among those handed back.
        adapter.complete_finished([&](ScsiRequest& done) { completed = completed || &done == &r; });
        if (!completed) {
            // The work item is held: forget the request only after it ran.
            ADD_FAILURE() << "send() used for a request that stays pending; use start()";
            // This also runs any other work the test was holding.
            work.release_all();
            adapter.complete_finished([](ScsiRequest&) {});
        }
    }
    return answer_of(r);
}

Answer CoreHarness::send_drive(std::uint32_t drive, const Cdb& cdb, std::size_t data_length,
                               const std::vector<std::uint8_t>& data_out) {
    return send(address_of_drive(drive), cdb, data_length, data_out);
}

Answer CoreHarness::read10(std::uint32_t drive, std::uint32_t lba, std::size_t bytes) {
    // Integer division: 5000 bytes asks for 2 blocks while the buffer stays 5000 bytes.
    const auto blocks = static_cast<std::uint16_t>(bytes / 2048);
    return send_drive(drive, read10_cdb(lba, blocks), bytes);
}

void CoreHarness::set_drive_list(const std::vector<std::string>& entries) {
    entries_ = entries;
    drive_list.text.clear();
    // Each entry is followed by a semicolon, so {"a", "b"} becomes "a;b;" and an empty entry
    // leaves only ";".
    for (const auto& e : entries) drive_list.text += e + ";";
}

void CoreHarness::update(std::uint32_t drive) {
    const ScsiAddress a = address_of_drive(drive);
    // A failed ASSERT here returns from update() only; the calling test keeps running and records
    // the failure.
    ASSERT_EQ(adapter.update_drive(a.bus, a.target), SrbStatus::success);
}

void CoreHarness::insert(std::uint32_t drive, const std::filesystem::path& container) {
    // Lower drives without a container get empty entries, so inserting into drive 1 first gives
    // ";path;".
    if (entries_.size() <= drive) entries_.resize(drive + 1);
    entries_[drive] = container.string();
    set_drive_list(entries_);
    update(drive);
    const Answer attention = test_unit_ready(drive);
    ASSERT_TRUE(attention.check(sense::kUnitAttention, sense::kAscMediumChanged))
        << "status " << int(attention.status) << " key " << int(attention.key) << " asc " << int(attention.asc);
    ASSERT_TRUE(test_unit_ready(drive).good());
}

}  // namespace qpx::driver::test
