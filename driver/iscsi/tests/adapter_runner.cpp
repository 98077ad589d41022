/*
 * A test host that runs commands on the core's Adapter. The runner itself serves as four of the
 * adapter's services, with a file container opener as the fifth. Calls into the adapter hold
 * adapter_mutex_, and queued work items run in order on one worker thread. run keeps the
 * completions of requests the adapter left pending, and read_finished invokes them once the
 * adapter hands those requests back. insert and settle_empty take a drive through its medium
 * sequence with status checks before a test uses the drive.
 */
#include "adapter_runner.h"

#include "wire/sense.h"

#include <gtest/gtest.h>

#include "qpx/driver/adapter_layout.h"
#include "qpx/driver/srb_status.h"

namespace qpx::iscsi::test {

// entries_ starts with one empty container path per drive. The adapter receives *this before the
// worker thread exists.
AdapterRunner::AdapterRunner(std::uint32_t drives)
    : entries_(drives),
      adapter_(driver::AdapterConfig{drives, driver::kDefaultBufferSets},
               driver::AdapterServices{*this, *this, opener_, *this, *this}) {
    worker_ = std::thread([this] {
        for (;;) {
            std::function<void()> item;
            {
                std::unique_lock lock(worker_mutex_);
                // Marking the worker idle and notifying before each wait is what lets wait_idle
                // return once the queue drains.
                busy_ = false;
                worker_wake_.notify_all();
                worker_wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
                // The loop exits only when the queue is empty, so items queued before stopping
                // still run.
                if (items_.empty()) return;
                item = std::move(items_.front());
                items_.pop_front();
                busy_ = true;
            }
            // The item runs outside the lock, so it can queue further items.
            item();
        }
    });
}

// Setting the stop flag under the lock guarantees the worker cannot miss the wake-up.
AdapterRunner::~AdapterRunner() {
    {
        std::lock_guard lock(worker_mutex_);
        stopping_ = true;
    }
    worker_wake_.notify_all();
    worker_.join();
}

void AdapterRunner::queue(std::function<void()> item) {
    {
        std::lock_guard lock(worker_mutex_);
        items_.push_back(std::move(item));
    }
    worker_wake_.notify_all();
}

void AdapterRunner::wait_idle() {
    std::unique_lock lock(worker_mutex_);
    worker_wake_.wait(lock, [this] { return items_.empty() && !busy_; });
}

// Each drive's path is followed by ';'. For example, two drives with only drive 0 filled give
// "a.iso;;".
driver::DriveListStatus AdapterRunner::read_container_files(std::string& text) {
    text.clear();
    for (const auto& e : entries_) text += e + ";";
    return driver::DriveListStatus::ok;
}

void AdapterRunner::insert(std::uint32_t drive, const std::filesystem::path& container) {
    {
        std::lock_guard lock(adapter_mutex_);
        // at() throws for a drive number outside the configured range.
        entries_.at(drive) = container.string();
        const auto a = driver::address_of_drive(drive);
        ASSERT_EQ(adapter_.update_drive(a.bus, a.target), driver::SrbStatus::success);
    }
    bool attention_seen = false;
    // The loop makes up to four attempts. UNIT ATTENTION records that the drive has seen the new
    // medium, NOT READY waits for queued work to finish, and any other key fails the test. The
    // loop stops at the first success.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::array<std::uint8_t, 18> sense{};
        driver::ScsiRequest tur;
        tur.address = driver::address_of_drive(drive);
        tur.sense = sense;
        {
            std::lock_guard lock(adapter_mutex_);
            adapter_.execute_scsi(tur);
        }
        if (tur.status == driver::SrbStatus::success) break;
        // Sense that cannot be parsed is read with the key of a default Sense.
        const std::uint8_t key = wire::parse_sense(sense).value_or(wire::Sense{}).key;
        if (key == driver::sense::kUnitAttention) attention_seen = true;
        else if (key == driver::sense::kNotReady) wait_idle();
        else FAIL() << "TEST UNIT READY answered key " << int(key);
    }
    ASSERT_TRUE(attention_seen) << "the drive never reported the new medium";
}

void AdapterRunner::settle_empty(std::uint32_t drive) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::array<std::uint8_t, 18> sense{};
        driver::ScsiRequest tur;
        tur.address = driver::address_of_drive(drive);
        tur.sense = sense;
        {
            std::lock_guard lock(adapter_mutex_);
            adapter_.execute_scsi(tur);
        }
        wait_idle();
        const wire::Sense s = wire::parse_sense(sense).value_or(wire::Sense{});
        const std::uint8_t key = s.key;
        // A first answer of medium not present does not end the loop; only a repeat on a later
        // attempt counts as settled.
        if (s.is(driver::sense::kNotReady, driver::sense::kAscMediumNotPresent) && attempt > 0) return;
        ASSERT_TRUE(key == driver::sense::kNotReady || key == driver::sense::kUnitAttention) << "key " << int(key);
    }
    FAIL() << "the empty drive did not settle";
}

void AdapterRunner::run(std::uint32_t, driver::ScsiRequest& request, std::function<void()> completion) {
    {
        std::lock_guard lock(adapter_mutex_);
        // Requests the adapter leaves pending are completed later from read_finished. All others
        // complete here, after the lock is released, so the completion can call back into the
        // runner.
        if (adapter_.execute_scsi(request) == driver::SrbStatus::pending) {
            pending_.emplace(&request, std::move(completion));
            return;
        }
    }
    completion();
}

void AdapterRunner::read_finished() {
    std::vector<std::function<void()>> finished;
    {
        std::lock_guard lock(adapter_mutex_);
        adapter_.complete_finished([&](driver::ScsiRequest& done) {
            const auto it = pending_.find(&done);
            // Requests absent from pending_, such as the status checks from insert and
            // settle_empty, are skipped.
            if (it == pending_.end()) return;
            finished.push_back(std::move(it->second));
            pending_.erase(it);
        });
    }
    // Completions run after the lock is released, so they may call run again.
    for (auto& f : finished) f();
}

void AdapterRunner::abort(std::uint32_t drive) {
    std::lock_guard lock(adapter_mutex_);
    // The counters let tests check how often task management reached the drive.
    ++aborts;
    adapter_.abort_command(driver::address_of_drive(drive));
}

void AdapterRunner::attach(std::uint64_t initiator, std::uint32_t) {
    std::lock_guard lock(adapter_mutex_);
    adapter_.attach_initiator(initiator, driver::sense::kAscResetOccurred);
}

void AdapterRunner::detach(std::uint64_t initiator, std::uint32_t) {
    std::lock_guard lock(adapter_mutex_);
    adapter_.detach_initiator(initiator);
}

void AdapterRunner::reset(std::uint32_t drive, std::uint64_t initiator) {
    std::lock_guard lock(adapter_mutex_);
    ++resets;
    adapter_.reset_unit(driver::address_of_drive(drive), initiator);
}

}  // namespace qpx::iscsi::test
