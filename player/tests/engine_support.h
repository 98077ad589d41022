// Runs the player engine on a virtual clock with the file sink, records
// what it tells the port host and what it does, and after each step of the
// clock waits until the threads that wait on the clock have caught up with
// it. What runs in real time (the engine's dispatcher, a port host) is given
// a short, bounded wait for its next report or event when a step brought none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"
#include "driver_link.h"
#include "file_sink.h"
#include "player_engine.h"

namespace qpx::player::test {

struct Report {
    std::uint32_t unit;
    std::uint32_t frames;
};

// Passes messages on to `next` (when given) and keeps them.
class RecordingLink final : public DriverLink {
public:
    explicit RecordingLink(DriverLink* next = nullptr) : next_(next) {}
    bool report_position(std::uint32_t unit, std::uint32_t frames) override;
    bool report_shutdown() override;

    std::vector<Report> reports();
    int shutdowns();
    std::function<void()> changed = [] {};

private:
    DriverLink* next_;
    std::mutex mutex_;
    std::vector<Report> reports_;
    int shutdowns_ = 0;
};

// A virtual clock that knows when the threads waiting on it have caught up
// with it: each has gone back to waiting, for a time still ahead or for a
// signal, or has ended.
class SettlingClock final : public Clock {
public:
    Duration now() const override { return clock_.now(); }
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                  const std::function<bool()>& ready) override;
    void watch(std::mutex& mutex, std::condition_variable& cv) override { clock_.watch(mutex, cv); }
    void unwatch(std::condition_variable& cv) override { clock_.unwatch(cv); }

    void advance(Duration by) { clock_.advance(by); }
    // Waits until every thread that has waited on this clock is waiting
    // again with its time ahead, or has ended; false when that does not
    // happen within `limit` of real time.
    bool settle(std::chrono::milliseconds limit);

private:
    struct Waiter {
        bool parked = false;
        Duration deadline{};
    };
    friend struct ClockThread;
    void enrol();
    void leave(std::thread::id thread);
    void note(bool parked, Duration deadline);

    VirtualClock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, Waiter> waiters_;
};

class EngineHarness {
public:
    using MapRing = std::function<std::optional<MappedRing>(std::string&)>;
    EngineHarness(const std::filesystem::path& heard, MapRing map_ring, DriverLink* next = nullptr);
    ~EngineHarness();

    // Moves the clock on in 50 ms steps until `done` holds, letting the
    // player's threads catch up after each step; false when it never does
    // (or the threads do not catch up within seconds).
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds at_most = std::chrono::minutes(2));
    // Moves the clock on by `span` in 50 ms steps.
    void run_for(std::chrono::milliseconds span);

    std::vector<PlayerEvent> events();
    int count(PlayerEvent::Kind kind);
    std::vector<Report> reports() { return link.reports(); }

    SettlingClock clock;
    FileSink sink;
    RecordingLink link;
    std::unique_ptr<PlayerEngine> engine;

private:
    void note_change();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;
    std::vector<PlayerEvent> events_;
};

}  // namespace qpx::player::test
