// One SCSI port of the host: an adapter of the driver core and the
// serialising thread that starts, holds, aborts and completes its requests,
// as the operating system's port driver does for a miniport.
//
// Connections hand requests in with submit() and wait on the request's
// waker. The thread sleeps until something arrives: a request, a finished
// read (the core's completion signal), a finished work item, the player's
// shutdown, or the time-out of a running request. There is no polling timer.
//
// Per unit one request runs at a time; others wait in the unit's queue. A
// read refused as busy because every buffer set is taken waits until
// another read finishes. After each update request the thread runs the
// drive's readiness check itself and once more when the opening work item
// has finished, so an inserted container is open and served without any
// client sending TEST UNIT READY. Every connection is an initiator of the
// core's adapter (ScsiRequest::initiator): the core tells each connection
// that has the drive open of a medium change once, and answers no command
// from a new medium before the change is reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "player_ring.h"
#include "port_job.h"
#include "qpx/driver/adapter.h"
#include "ring_player_channel.h"
#include "worker_pool.h"

namespace qpx::host {

class PortDispatcher final : private driver::WorkExecutor,
                             private driver::CompletionSignal,
                             private driver::PlayerShutdownListener,
                             private driver::EjectRequester {
public:
    struct Services {
        WorkerPool& pool;
        driver::DriveListReader& drive_list;
        driver::ContainerOpener& opener;
        // Takes containers out when a program asks a drive to eject; called
        // with the drive's number across all ports. Without it drives refuse.
        driver::EjectRequester* eject = nullptr;
    };

    // `first_drive`: the number (across all ports) of this port's drive 0.
    PortDispatcher(int port, std::uint32_t first_drive, const driver::AdapterConfig& config, Services services);
    ~PortDispatcher() override;
    PortDispatcher(const PortDispatcher&) = delete;
    PortDispatcher& operator=(const PortDispatcher&) = delete;

    int port() const { return port_; }
    std::uint32_t first_drive() const { return first_drive_; }
    std::uint32_t drive_count() const { return adapter_->drive_count(); }
    std::uint32_t bus_count() const { return adapter_->bus_count(); }
    std::uint32_t buffer_set_count() const { return adapter_->buffer_set_count(); }
    PlayerRing& ring() { return ring_; }

    void start();
    // Ends the thread. Requests not started (and held ones) are answered
    // "shutting down"; requests later handed in are answered so at once.
    void stop();
    // After the worker pool has run every work item: takes back what the
    // core still holds. Call after stop().
    void release_core();

    // From connection threads.
    // A connection (or an iSCSI initiator) becomes an initiator of the
    // adapter: it hears of later medium changes, and of `initial_attention`
    // (an ASC under UNIT ATTENTION) on every drive when given.
    void attach(ConnectionId connection, std::optional<std::uint8_t> initial_attention = std::nullopt);
    void detach(ConnectionId connection);
    void submit(std::shared_ptr<PortJob> job);
    // Runs the readiness check of every drive (at start: containers already
    // in the drive list are opened without waiting for a client).
    void check_all_drives();
    // Waits until the drives' containers looked at by check_all_drives() are
    // open (or failed to open) and their change is taken, at most until
    // `until`; true when they are. A connection that attaches afterwards is
    // not told of that first look as a medium change.
    bool wait_drives_checked(std::chrono::steady_clock::time_point until);
    // Ends `job`, handed in with submit(), early: a running read ends as a
    // time-out ends it (its answer still comes); a job still waiting for its
    // unit is answered "aborted". Other jobs of the unit are left alone.
    void abort_job(std::shared_ptr<PortJob> job);
    // Ends every running read of the port early, as a bus reset does.
    void reset_buses();

    // Logical unit reset of the port's drive `drive` by `connection`: its
    // running read ends early and every other initiator hears of the reset.
    void reset_drive(std::uint32_t drive, ConnectionId connection);

private:
    struct Event {
        enum class Kind { submit, attach, detach, check_all, abort_job, reset, reset_drive } kind;
        std::shared_ptr<PortJob> job;
        ConnectionId connection = 0;  // attach, detach, reset_drive
        std::uint64_t round = 0;      // check_all; the drive of reset_drive
        std::optional<std::uint8_t> initial_attention = std::nullopt;  // attach
    };
    struct UnitQueue {
        std::shared_ptr<PortJob> active;  // started and pending in the core
        std::deque<std::shared_ptr<PortJob>> waiting;
    };
    enum class Readiness { when_idle, opening, opening_updated_again };
    enum class Started { answered, pending, parked };

    // Services the core calls.
    void queue(std::function<void()> item) override;
    void read_finished() override;
    void player_shut_down() override;
    void request_eject(std::uint32_t drive) override;

    void post(Event event);
    void run();
    void handle(Event& event);
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const;

    // SCSI requests.
    std::optional<std::uint32_t> unit_of_request(const driver::ScsiAddress& address) const;
    void start_or_queue(const std::shared_ptr<PortJob>& job);
    Started start(std::uint32_t unit, const std::shared_ptr<PortJob>& job);
    void pump(std::uint32_t unit);
    driver::SrbStatus execute(std::uint32_t unit, driver::ScsiRequest& request);
    void complete_reads();
    void unit_became_idle(std::uint32_t unit);
    void abort_overdue();

    // Control requests.
    void control(const std::shared_ptr<PortJob>& job);
    void update_drive(const std::shared_ptr<PortJob>& job);
    void map_player_ring(const std::shared_ptr<PortJob>& job);
    void release_held();

    // Readiness checks of the host.
    void request_readiness_check(std::uint32_t unit);
    void run_readiness_check(std::uint32_t unit);
    // The host's own TEST UNIT READY; true when it reports no medium.
    bool test_unit_ready(std::uint32_t unit);
    void work_done(std::uint32_t unit);
    // The host follows an opening of the unit (its readiness check queued one).
    bool following_opening(std::uint32_t unit) const;
    void check_all(std::uint64_t round);
    void settle_check_all();

    void drop_requests_of(ConnectionId connection);
    void abort(const std::shared_ptr<PortJob>& job);
    void answer_open_requests_shutting_down();

    const int port_;
    const std::uint32_t first_drive_;
    Services services_;
    PlayerRing ring_;
    RingPlayerChannel channel_;
    std::unique_ptr<driver::Adapter> adapter_;

    // Shared with connection and worker threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> inbox_;
    std::vector<std::uint32_t> finished_work_;
    std::condition_variable drives_checked_;
    std::uint64_t check_all_posted_ = 0;
    std::uint64_t check_all_done_ = 0;
    bool reads_finished_ = false;
    bool stopping_ = false;
    std::thread thread_;

    // The serialising context's own state.
    std::uint32_t current_unit_ = 0;
    bool queued_for_current_ = false;
    std::unordered_map<std::uint32_t, UnitQueue> units_;
    std::unordered_set<std::uint32_t> timed_units_;  // units whose running request has a time-out
    std::vector<std::shared_ptr<PortJob>> held_;
    std::unordered_map<std::uint32_t, Readiness> readiness_;
    std::unordered_set<std::uint32_t> checking_all_;  // drives of the latest check_all still opening
    std::uint64_t checking_round_ = 0;
    std::vector<std::uint32_t> parked_units_;  // waiting for a buffer set
    std::size_t reads_running_ = 0;
};

}  // namespace qpx::host
