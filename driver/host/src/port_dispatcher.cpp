/*
 * Runs one SCSI port on a single dispatcher thread that alone touches the unit queues and calls
 * into the driver core. Connection threads post Events under mutex_, and worker threads report
 * finished work items the same way. Each wake-up of run() handles events, completes finished
 * reads, follows finished work items and aborts overdue requests, in that order. Each unit has at
 * most one active (pending) job; others wait in a FIFO, and a busy refusal while reads run parks
 * the job until a read ends. After an accepted drive update, or for every drive in a check_all
 * round, the thread sends its own TEST UNIT READY. If that queues a work item, the thread follows
 * it to its end and checks again, then releases waiters of the round.
 */
#include "port_dispatcher.h"

#include <algorithm>
#include <array>
#include <string>

#include <cstdio>

#include "log.h"
#include "qpx/driver/adapter_layout.h"
#include "wire/cdb.h"
#include "wire/control.h"
#include "wire/opcodes.h"
#include "wire/sense.h"

namespace qpx::host {
namespace {

using driver::ScsiAddress;
using driver::ScsiRequest;
using driver::SrbStatus;
namespace sense = driver::sense;

// Inverse of the unit number bus * kTargetsPerBus + target, which update_drive uses. The LUN is
// always 0, the only LUN unit_of_request accepts.
ScsiAddress address_of_unit(std::uint32_t unit) {
    return {static_cast<std::uint8_t>(unit / driver::kTargetsPerBus),
            static_cast<std::uint8_t>(unit % driver::kTargetsPerBus), 0};
}

// True only for CHECK CONDITION whose sense parses as NOT READY with medium not present. Any other
// status or unparsable sense gives false.
bool reports_no_medium(const ScsiRequest& request) {
    if (request.scsi_status != driver::kScsiCheckCondition) return false;
    const auto s = wire::parse_sense(request.sense);
    return s && s->is(sense::kNotReady, sense::kAscMediumNotPresent);
}

// Unnamed opcodes print in hex, so an unknown opcode 0xAB reads "command 0xAB"; 24 bytes hold that
// text and its NUL.
std::string command_name(std::uint8_t opcode) {
    const std::string_view name = wire::opcode_name(opcode);
    if (!name.empty()) return std::string(name);
    char text[24];
    std::snprintf(text, sizeof text, "command 0x%02X", opcode);
    return text;
}

// Gives the numeric SRB status, and adds " sense K/AA" (key, then a two-digit hex ASC) only for
// CHECK CONDITION with parsable sense.
std::string describe_status(SrbStatus status, const ScsiRequest& request) {
    std::string text = "status " + std::to_string(static_cast<unsigned>(status));
    if (request.scsi_status == driver::kScsiCheckCondition)
        if (const auto s = wire::parse_sense(request.sense)) {
            char sense_text[16];
            std::snprintf(sense_text, sizeof sense_text, " sense %X/%02X", s->key, s->asc);
            text += sense_text;
        }
    return text;
}

std::string describe_address(int port, std::uint8_t bus, std::uint8_t target) {
    return "port " + std::to_string(port) + " bus " + std::to_string(bus) + " target " + std::to_string(target);
}

}  // namespace

namespace {

// The adapter's drives open the drive list's entries from its first drive on.
driver::AdapterConfig from_drive(driver::AdapterConfig config, std::uint32_t first_drive) {
    // Takes config by value, so only this port's copy gets its first drive; the caller's config is
    // left as it was.
    config.first_drive = first_drive;
    return config;
}

}  // namespace

// Members initialise in declaration order: ring_ exists before channel_ is built on it, and
// adapter_ comes last because it is handed channel_ and this dispatcher as its services. The eject
// slot is null when no eject service is given.
PortDispatcher::PortDispatcher(int port, std::uint32_t first_drive, const driver::AdapterConfig& config,
                               Services services)
    : port_(port),
      first_drive_(first_drive),
      services_(services),
      channel_(ring_, port),
      adapter_(std::make_unique<driver::Adapter>(
          from_drive(config, first_drive), driver::AdapterServices{*this, services.drive_list, services.opener, channel_, *this, this,
                                          services.eject ? this : nullptr})) {}

// Destruction joins the thread and answers open requests before members such as adapter_ go away.
PortDispatcher::~PortDispatcher() { stop(); }

void PortDispatcher::start() { thread_ = std::thread([this] { run(); }); }

void PortDispatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second stop() after the thread was joined returns at once. Setting stopping_ under the
        // lock makes post() answer later requests itself instead of queuing them.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    // Both condition variables are woken: run() exits on stopping_, and wait_drives_checked()
    // stops waiting.
    wake_.notify_all();
    drives_checked_.notify_all();
    // Joining first means nothing else touches held_ or units_ while they are emptied below.
    if (thread_.joinable()) thread_.join();
    answer_open_requests_shutting_down();
}

void PortDispatcher::release_core() {
    // Finished requests still in the core are matched to their unit's active job and answered with
    // the core's status. Nothing is started afterwards.
    adapter_->complete_finished([this](ScsiRequest& request) {
        auto it = units_.find(driver::unit_of(request.address));
        if (it == units_.end() || !it->second.active) return;
        auto job = std::move(it->second.active);
        job->status = request.status;
        job->finish();
    });
}

void PortDispatcher::attach(ConnectionId connection, std::optional<std::uint8_t> initial_attention) {
    post({Event::Kind::attach, nullptr, connection, 0, initial_attention});
}
void PortDispatcher::detach(ConnectionId connection) { post({Event::Kind::detach, nullptr, connection}); }
void PortDispatcher::check_all_drives() {
    std::uint64_t round = 0;
    {
        std::lock_guard lock(mutex_);
        // Rounds are numbered under the lock. A waiter is satisfied once check_all_done_ reaches
        // the latest posted round. For example, with 2 rounds posted, settling round 2 sets done
        // to 2, and a later settle of round 1 cannot lower it because of max().
        round = ++check_all_posted_;
    }
    post({Event::Kind::check_all, nullptr, 0, round});
}

bool PortDispatcher::wait_drives_checked(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    const auto checked = [this] { return check_all_done_ >= check_all_posted_; };
    // On timeout or stop this still returns the current state, which may be false.
    drives_checked_.wait_until(lock, until, [&] { return checked() || stopping_; });
    return checked();
}
void PortDispatcher::abort_job(std::shared_ptr<PortJob> job) { post({Event::Kind::abort_job, std::move(job), 0}); }
void PortDispatcher::reset_buses() { post({Event::Kind::reset, nullptr, 0}); }
void PortDispatcher::reset_drive(std::uint32_t drive, ConnectionId connection) {
    post({Event::Kind::reset_drive, nullptr, connection, drive});
}

void PortDispatcher::submit(std::shared_ptr<PortJob> job) { post({Event::Kind::submit, std::move(job), 0}); }

void PortDispatcher::post(Event event) {
    {
        std::lock_guard lock(mutex_);
        // Once stopping, a job is answered "shutting down" at once and other events are dropped.
        // Checking under the same lock as stop() keeps any event from landing in inbox_ after it
        // is drained.
        if (stopping_) {
            if (event.job) {
                event.job->wire_status = devices::protocol::Status::shutting_down;
                event.job->finish();
            }
            return;
        }
        inbox_.push_back(std::move(event));
    }
    wake_.notify_one();
}

void PortDispatcher::queue(std::function<void()> item) {
    // Called by the core from inside execute(): the item belongs to the unit
    // whose request is being started.
    queued_for_current_ = true;
    // execute() set current_unit_ just before calling the core, so the captured unit is the one
    // whose request queued this item.
    const std::uint32_t unit = current_unit_;
    services_.pool.post([this, unit, item = std::move(item)] {
        // The item runs on a pool thread. Its unit is then handed back so work_done() runs on the
        // dispatcher thread.
        item();
        {
            std::lock_guard lock(mutex_);
            finished_work_.push_back(unit);
        }
        wake_.notify_one();
    });
}

void PortDispatcher::read_finished() {
    {
        std::lock_guard lock(mutex_);
        // A flag rather than a count: any number of signals before the thread wakes lead to one
        // complete_reads(), which drains every finished request.
        reads_finished_ = true;
    }
    wake_.notify_one();
}

void PortDispatcher::player_shut_down() {
    // Called from inside execute() (a WRITE BUFFER of the player), on this thread.
    release_held();
}

// Converts the port's local drive number into the number across all ports, so with first_drive_ 4,
// drive 1 becomes 5.
void PortDispatcher::request_eject(std::uint32_t drive) { services_.eject->request_eject(first_drive_ + drive); }

void PortDispatcher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] {
            return stopping_ || !inbox_.empty() || reads_finished_ || !finished_work_.empty();
        };
        // The earliest time-out of a running request bounds the sleep, so abort_overdue() runs on
        // time even when nothing arrives.
        if (const auto deadline = next_deadline())
            wake_.wait_until(lock, *deadline, ready);
        else
            wake_.wait(lock, ready);
        if (stopping_) return;
        // Shared state is swapped out and the lock released before handling, because queue() items
        // and settle_check_all() take mutex_ themselves.
        std::deque<Event> events = std::move(inbox_);
        // A moved-from deque has an unspecified state, so it is cleared explicitly.
        inbox_.clear();
        std::vector<std::uint32_t> work = std::move(finished_work_);
        finished_work_.clear();
        const bool reads = std::exchange(reads_finished_, false);
        lock.unlock();

        for (Event& e : events) handle(e);
        if (reads) complete_reads();
        for (std::uint32_t unit : work) work_done(unit);
        abort_overdue();

        lock.lock();
    }
}

void PortDispatcher::handle(Event& event) {
    switch (event.kind) {
        case Event::Kind::attach: adapter_->attach_initiator(event.connection, event.initial_attention); break;
        case Event::Kind::detach:
            adapter_->detach_initiator(event.connection);
            drop_requests_of(event.connection);
            break;
        case Event::Kind::check_all: check_all(event.round); break;
        case Event::Kind::abort_job: abort(event.job); break;
        case Event::Kind::reset: adapter_->reset_bus(); break;
        case Event::Kind::reset_drive:
            // reset_drive carries the drive number in the round field.
            adapter_->reset_unit(driver::address_of_drive(static_cast<std::uint32_t>(event.round)), event.connection);
            break;
        case Event::Kind::submit:
            if (event.job->kind == PortJob::Kind::control)
                control(event.job);
            else
                start_or_queue(event.job);
            break;
    }
}

std::optional<std::chrono::steady_clock::time_point> PortDispatcher::next_deadline() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (std::uint32_t unit : timed_units_) {
        const auto it = units_.find(unit);
        // Jobs whose abort was already sent are skipped, so their passed deadline does not wake
        // the thread at once over and over. Entries of units no longer active are also ignored.
        if (it == units_.end() || !it->second.active || it->second.active->abort_sent) continue;
        const auto d = it->second.active->deadline;
        if (!next || d < *next) next = d;
    }
    return next;
}

// ---- SCSI requests ---------------------------------------------------------

std::optional<std::uint32_t> PortDispatcher::unit_of_request(const ScsiAddress& address) const {
    // Only LUN 0 and targets within a bus qualify. Units run from 0 up to the controller units
    // plus this adapter's drives.
    if (address.lun != 0 || address.target >= driver::kTargetsPerBus) return std::nullopt;
    const std::uint32_t unit = driver::unit_of(address);
    if (unit >= driver::kControllerUnits + adapter_->drive_count()) return std::nullopt;
    return unit;
}

void PortDispatcher::start_or_queue(const std::shared_ptr<PortJob>& job) {
    const auto unit = unit_of_request(job->request.address);
    if (!unit) {
        // No such unit: the core answers selection time-out at once.
        job->status = adapter_->execute_scsi(job->request);
        job->finish();
        return;
    }
    UnitQueue& q = units_[*unit];
    // A new job goes behind any active or waiting one, keeping per-unit order first in, first out.
    if (q.active || !q.waiting.empty()) {
        q.waiting.push_back(job);
        return;
    }
    if (start(*unit, job) == Started::parked) parked_units_.push_back(*unit);
}

PortDispatcher::Started PortDispatcher::start(std::uint32_t unit, const std::shared_ptr<PortJob>& job) {
    // The core holds up the connection's commands while a medium change or
    // reset it has not heard of is pending for it.
    job->request.initiator = job->connection;
    const SrbStatus status = execute(unit, job->request);
    // Pending means the core holds the request: it becomes the unit's active job and is counted as
    // a running read, and a deadline is set only for a positive time-out.
    if (status == SrbStatus::pending) {
        UnitQueue& q = units_[unit];
        q.active = job;
        ++reads_running_;
        if (job->timeout_seconds > 0) {
            job->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(job->timeout_seconds);
            timed_units_.insert(unit);
        }
        return Started::pending;
    }
    // Busy with no read running is answered directly, since no completion would come to retry it.
    if (status == SrbStatus::busy && reads_running_ > 0) {
        // Every buffer set is in use by a running read: try again when one ends.
        units_[unit].waiting.push_front(job);
        return Started::parked;
    }
    job->status = status;
    job->finish();
    return Started::answered;
}

void PortDispatcher::pump(std::uint32_t unit) {
    auto it = units_.find(unit);
    if (it == units_.end()) return;
    // Starts jobs in order while the core answers them at once. It stops at the first that becomes
    // pending (the unit is busy) or is parked.
    while (!it->second.active && !it->second.waiting.empty()) {
        auto job = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
        const Started started = start(unit, job);
        if (started == Started::parked) {
            parked_units_.push_back(unit);
            return;
        }
        if (started == Started::pending) return;
    }
}

SrbStatus PortDispatcher::execute(std::uint32_t unit, ScsiRequest& request) {
    current_unit_ = unit;
    // Reset before each core call so queue() during this call marks only this unit's request.
    // Sense is zeroed so a stale sense is never parsed.
    queued_for_current_ = false;
    std::fill(request.sense.begin(), request.sense.end(), std::uint8_t{0});
    const SrbStatus status = adapter_->execute_scsi(request);
    if (debug_logging())
        log_debug("port " + std::to_string(port_) + " unit " + std::to_string(unit) + ": " +
                  command_name(request.opcode()) + ": " +
                  (status == SrbStatus::pending ? std::string("pending") : describe_status(status, request)));
    return status;
}

void PortDispatcher::complete_reads() {
    std::vector<std::uint32_t> idle;
    adapter_->complete_finished([&](ScsiRequest& request) {
        const std::uint32_t unit = driver::unit_of(request.address);
        auto it = units_.find(unit);
        // The address match alone is not enough: the finished request must be the active job's own
        // request object.
        if (it == units_.end() || !it->second.active || &it->second.active->request != &request) {
            log_warning("port " + std::to_string(port_) + ": a finished read of unit " + std::to_string(unit) +
                        " has no waiting request");
            return;
        }
        // The active job is moved out before finishing, so the unit counts as idle when
        // unit_became_idle() pumps it.
        auto job = std::move(it->second.active);
        timed_units_.erase(unit);
        --reads_running_;
        job->status = request.status;
        if (debug_logging())
            log_debug("port " + std::to_string(port_) + " unit " + std::to_string(unit) + ": " +
                      command_name(request.opcode()) + " finished: " + describe_status(request.status, request));
        job->finish();
        idle.push_back(unit);
    });
    // Idle units are pumped only after complete_finished() has returned, so new requests are not
    // started from inside its callback.
    for (std::uint32_t unit : idle) unit_became_idle(unit);
    // A buffer set may have come free. A request refused again with no
    // read left running is answered busy by start().
    for (std::uint32_t unit : std::exchange(parked_units_, {})) pump(unit);
}

void PortDispatcher::unit_became_idle(std::uint32_t unit) {
    auto r = readiness_.find(unit);
    // A readiness check deferred because the unit was busy runs now, before the next waiting job
    // is started.
    if (r != readiness_.end() && r->second == Readiness::when_idle) {
        readiness_.erase(r);
        run_readiness_check(unit);
    }
    pump(unit);
}

void PortDispatcher::abort_overdue() {
    const auto now = std::chrono::steady_clock::now();
    for (std::uint32_t unit : timed_units_) {
        auto it = units_.find(unit);
        if (it == units_.end() || !it->second.active) continue;
        PortJob& job = *it->second.active;
        // abort_sent makes each job's abort go out once. The job stays active until the core
        // completes it through complete_reads().
        if (job.abort_sent || job.deadline > now) continue;
        job.abort_sent = true;
        log_warning("port " + std::to_string(port_) + ": request to unit " + std::to_string(unit) +
                    " timed out; aborting it");
        adapter_->abort_command(job.request.address);
    }
}

// ---- Control requests --------------------------------------------------------

void PortDispatcher::control(const std::shared_ptr<PortJob>& job) {
    namespace control = wire::control;
    // A request too short to hold the control header is refused before the header is read.
    if (job->input_length < control::kHeaderSize) {
        job->status = SrbStatus::invalid_request;
        job->finish();
        return;
    }
    switch (control::read_header(job->control).code) {
        case control::code::update_drive: update_drive(job); break;
        case control::code::hold_request:
            // Stays pending until released; not answered now.
            held_.push_back(job);
            return;
        case control::code::release_held:
            release_held();
            job->status = SrbStatus::success;
            break;
        case control::code::map_player_ring: map_player_ring(job); break;
        default: job->status = SrbStatus::invalid_request; break;
    }
    job->finish();
}

void PortDispatcher::update_drive(const std::shared_ptr<PortJob>& job) {
    namespace control = wire::control;
    // Bus and target are read only when the data length covers them and
    // the buffer holds them.
    const std::uint32_t data_length = control::read_header(job->control).data_length;
    const std::size_t carried = job->input_length - control::kHeaderSize;
    // The declared data must fit in what was carried and cover bus and target. For example, a
    // data_length of 2 with only 1 carried byte is refused.
    if (data_length < control::kUpdateDataSize || carried < control::kUpdateDataSize || data_length > carried) {
        job->status = SrbStatus::invalid_request;
        log_warning("port " + std::to_string(port_) + ": update drive request without bus and target refused");
        return;
    }
    const std::uint8_t bus = job->control[control::kHeaderSize];
    const std::uint8_t target = job->control[control::kHeaderSize + 1];
    job->status = adapter_->update_drive(bus, target);
    const bool accepted = job->status == SrbStatus::success;
    log_info("update drive: " + describe_address(port_, bus, target) + (accepted ? ": accepted" : ": no such drive"));
    // Same numbering as address_of_unit: bus 1, target 2 gives unit kTargetsPerBus + 2.
    if (accepted) request_readiness_check(static_cast<std::uint32_t>(bus) * driver::kTargetsPerBus + target);
}

void PortDispatcher::map_player_ring(const std::shared_ptr<PortJob>& job) {
    // The answer needs room for the ring word written below.
    if (job->output_length < wire::control::kRingAnswerSize) {
        job->status = SrbStatus::invalid_request;
        return;
    }
    // Each map request re-initialises the ring and resets its write offset, even when no
    // descriptor can be returned.
    job->ring_fd = ring_.initialise_for_client();
    // The client maps the ring and puts its own non-zero "address" here; 0
    // tells it that no ring comes with the answer.
    bytes::store_le32(job->control, 0, job->ring_fd.valid() ? 1 : 0);
    if (!job->ring_fd.valid()) log_warning("port " + std::to_string(port_) + ": the player ring could not be shared");
    job->status = SrbStatus::success;
}

void PortDispatcher::release_held() {
    // held_ is emptied before any job is answered, and each held job is answered success.
    for (auto& job : std::exchange(held_, {})) {
        job->status = SrbStatus::success;
        job->finish();
    }
}

// ---- Readiness checks of the host ---------------------------------------------

void PortDispatcher::request_readiness_check(std::uint32_t unit) {
    // Only drive units are followed; a controller unit returns without any check.
    if (!driver::is_drive_unit(unit)) return;
    auto r = readiness_.find(unit);
    if (r != readiness_.end()) {
        // An update while the drive is opening: the opening may have read
        // the drive list before it changed, so open once more afterwards.
        if (r->second == Readiness::opening) r->second = Readiness::opening_updated_again;
        return;
    }
    auto q = units_.find(unit);
    // A request is running on the drive, so the check waits until unit_became_idle().
    if (q != units_.end() && q->second.active) {
        readiness_[unit] = Readiness::when_idle;
        return;
    }
    run_readiness_check(unit);
}

bool PortDispatcher::test_unit_ready(std::uint32_t unit) {
    ScsiRequest check;
    // A synthetic request with its own sense buffer on the stack. It goes through execute(), so a
    // work item queued during it sets queued_for_current_.
    std::array<std::uint8_t, kFullSenseBytes> sense_bytes{};
    check.address = address_of_unit(unit);
    const auto cdb = wire::cdb::test_unit_ready();
    std::copy(cdb.begin(), cdb.end(), check.cdb.begin());
    check.sense = sense_bytes;
    execute(unit, check);
    return reports_no_medium(check);
}

void PortDispatcher::run_readiness_check(std::uint32_t unit) {
    // The opening may already have finished on a worker before the check
    // returned: then this very check carries its report.
    if (test_unit_ready(unit) && queued_for_current_) readiness_[unit] = Readiness::opening;
}

void PortDispatcher::work_done(std::uint32_t unit) {
    auto r = readiness_.find(unit);
    // Units not followed, or still waiting to go idle, ignore a finished work item.
    if (r == readiness_.end() || r->second == Readiness::when_idle) return;
    const bool updated_again = r->second == Readiness::opening_updated_again;
    readiness_.erase(r);

    // A failed container is tried again at every check; that retry is not
    // followed, the next client's check sees its result.
    test_unit_ready(unit);
    if (updated_again) {
        const ScsiAddress address = address_of_unit(unit);
        // The drive list changed during the opening, so the drive is updated again and a fresh
        // check is started.
        adapter_->update_drive(address.bus, address.target);
        request_readiness_check(unit);
    }
    settle_check_all();
}

bool PortDispatcher::following_opening(std::uint32_t unit) const {
    const auto r = readiness_.find(unit);
    return r != readiness_.end() && r->second != Readiness::when_idle;
}

void PortDispatcher::check_all(std::uint64_t round) {
    // A new round replaces the previous set. Drives already opening count in this round until
    // their work item ends.
    checking_all_.clear();
    checking_round_ = round;
    for (std::uint32_t d = 0; d < adapter_->drive_count(); ++d) {
        const std::uint32_t unit = driver::unit_of_drive(d);
        request_readiness_check(unit);
        checking_all_.insert(unit);
    }
    // Drives not being followed leave the set at once; with none opening, the round is done
    // immediately.
    settle_check_all();
}

// Drops the drives whose opening has ended and tells the waiters once none
// is left.
void PortDispatcher::settle_check_all() {
    // An empty set means no round is open, so a stray work_done() cannot advance check_all_done_.
    if (checking_all_.empty()) return;
    std::erase_if(checking_all_, [this](std::uint32_t unit) { return !following_opening(unit); });
    if (!checking_all_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        check_all_done_ = std::max(check_all_done_, checking_round_);
    }
    drives_checked_.notify_all();
}

// ---- Connections that went away, shutdown ---------------------------------------

void PortDispatcher::abort(const std::shared_ptr<PortJob>& job) {
    const auto unit = unit_of_request(job->request.address);
    if (!unit) return;
    const auto it = units_.find(*unit);
    if (it == units_.end()) return;
    UnitQueue& q = it->second;
    // The active job ends through the core; its answer comes later through complete_reads(). A
    // waiting job is removed and answered. A held job, or one on an unknown unit, is left as it
    // is.
    if (q.active == job) {
        adapter_->abort_command(job->request.address);
    } else if (std::erase(q.waiting, job) > 0) {
        job->status = SrbStatus::aborted;
        job->finish();
    }
}

void PortDispatcher::drop_requests_of(ConnectionId connection) {
    // Held and waiting jobs of the connection are removed without an answer; a job already active
    // in the core stays.
    std::erase_if(held_, [connection](const auto& job) { return job->connection == connection; });
    for (auto& [unit, q] : units_)
        std::erase_if(q.waiting, [connection](const auto& job) { return job->connection == connection; });
}

void PortDispatcher::answer_open_requests_shutting_down() {
    // Collects held jobs, waiting jobs and jobs still in the inbox. Jobs active in the core are
    // not among them; release_core() handles those.
    std::vector<std::shared_ptr<PortJob>> open = std::exchange(held_, {});
    for (auto& [unit, q] : units_)
        for (auto& job : std::exchange(q.waiting, {})) open.push_back(std::move(job));
    std::deque<Event> events;
    {
        std::lock_guard lock(mutex_);
        events = std::exchange(inbox_, {});
    }
    for (auto& e : events)
        if (e.job) open.push_back(std::move(e.job));
    for (auto& job : open) {
        job->wire_status = devices::protocol::Status::shutting_down;
        job->finish();
    }
}

}  // namespace qpx::host
