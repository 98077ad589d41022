/*
 * Runs the player engine under test. RecordingLink forwards each message to an optional next link
 * and stores it. SettlingClock keeps one entry per thread that waits on it, keyed by thread id.
 * EngineHarness wires both into a PlayerEngine and steps the virtual clock. After each 50 ms step,
 * run_until waits until every enrolled thread is parked on a deadline still ahead, then briefly
 * for any report or event.
 */
#include "engine_support.h"

namespace qpx::player::test {

using namespace std::chrono_literals;

bool RecordingLink::report_position(std::uint32_t unit, std::uint32_t frames) {
    // The message is passed on before it is recorded, and it is recorded even when the next link
    // refuses it. The result returned is the next link's.
    const bool ok = next_ ? next_->report_position(unit, frames) : true;
    {
        std::lock_guard lock(mutex_);
        reports_.push_back({unit, frames});
    }
    // changed runs outside the lock; in the harness it bumps the change count that run_until waits
    // on.
    changed();
    return ok;
}

bool RecordingLink::report_shutdown() {
    const bool ok = next_ ? next_->report_shutdown() : true;
    {
        std::lock_guard lock(mutex_);
        ++shutdowns_;
    }
    changed();
    return ok;
}

std::vector<Report> RecordingLink::reports() {
    std::lock_guard lock(mutex_);
    return reports_;
}

int RecordingLink::shutdowns() {
    std::lock_guard lock(mutex_);
    return shutdowns_;
}

// Takes a thread off its clock's list when the thread ends.
struct ClockThread {
    SettlingClock* clock = nullptr;
    // Runs as the owning thread exits and drops its entry, so settle does not wait for a thread
    // that has ended.
    ~ClockThread() {
        if (clock) clock->leave(std::this_thread::get_id());
    }
};

namespace {
// One per thread, so a thread's exit is noted only with the clock it enrolled with last.
thread_local ClockThread this_thread_clock;
}  // namespace

void SettlingClock::enrol() {
    if (this_thread_clock.clock == this) return;
    this_thread_clock.clock = this;
    std::lock_guard lock(mutex_);
    // The new entry starts unparked, so settle waits for this thread until its wait reports in.
    waiters_[std::this_thread::get_id()];
}

void SettlingClock::leave(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    waiters_.erase(thread);
    changed_.notify_all();
}

void SettlingClock::note(bool parked, Duration deadline) {
    std::lock_guard lock(mutex_);
    waiters_[std::this_thread::get_id()] = {parked, deadline};
    changed_.notify_all();
}

void SettlingClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                             const std::function<bool()>& ready) {
    enrol();
    const Duration deadline = now() + timeout;
    // The predicate runs on every check of cv, so each check updates this thread's entry. It is
    // parked while it goes back to sleep and unparked once it returns.
    cv.wait(lock, [&] {
        const bool go = ready() || now() >= deadline;
        note(!go, deadline);
        return go;
    });
}

bool SettlingClock::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Settled only when every entry is parked with its deadline still ahead. A parked thread
        // whose deadline the clock has reached is due to wake, so it is not settled yet. An empty
        // map settles at once.
        for (const auto& [thread, waiter] : waiters_)
            if (!waiter.parked || waiter.deadline <= now()) return false;
        return true;
    });
}

EngineHarness::EngineHarness(const std::filesystem::path& heard, MapRing map_ring, DriverLink* next)
    : sink(clock, heard), link(next) {
    link.changed = [this] { note_change(); };
    PlayerParts parts{clock, sink, link, std::move(map_ring)};
    parts.observe = [this](const PlayerEvent& e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        note_change();
    };
    // The engine is made and started only after the link's and the observer's hooks are set, so no
    // report or event goes unrecorded.
    engine = std::make_unique<PlayerEngine>(std::move(parts));
    engine->start();
}

// The engine is shut down here, so its threads stop while the clock, sink and link it was given
// still exist.
EngineHarness::~EngineHarness() { engine->shut_down(); }

void EngineHarness::note_change() {
    std::lock_guard lock(mutex_);
    ++changes_;
    changed_.notify_all();
}

bool EngineHarness::run_until(const std::function<bool()>& done, std::chrono::milliseconds at_most) {
    // With the default two minutes this makes up to 2,401 checks, the last at waited == at_most.
    for (auto waited = 0ms; waited <= at_most; waited += 50ms) {
        if (done()) return true;
        std::uint64_t before = 0;
        {
            std::lock_guard lock(mutex_);
            before = changes_;
        }
        clock.advance(50ms);
        // Whatever the step makes the clock's threads do is done before the
        // next look: a "nothing happened" check sees what a step did.
        if (!clock.settle(10s)) return false;
        std::unique_lock lock(mutex_);
        // Returns as soon as a change arrives; otherwise it moves on after 20 ms.
        changed_.wait_for(lock, 20ms, [&] { return changes_ != before; });
    }
    return done();
}

void EngineHarness::run_for(std::chrono::milliseconds span) {
    const auto end = clock.now() + span;
    // The span is also the budget, so 3 s runs 60 steps until virtual time reaches `end`.
    run_until([&] { return clock.now() >= end; }, span);
}

std::vector<PlayerEvent> EngineHarness::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

int EngineHarness::count(PlayerEvent::Kind kind) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.kind == kind;
    return n;
}

}  // namespace qpx::player::test
