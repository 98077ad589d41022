#include "medium_watch.h"

namespace qpx::read_tool {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using cdrom::ReadStatus;

constexpr auto kPoll = 500ms;
// Changes the drive may report at once before it answers about its disc.
constexpr int kChangeReportsAtStart = 3;

}  // namespace

bool MediumWatch::start(char letter, std::chrono::milliseconds patience, std::string& error) {
    watching_ = false;
    const auto deadline = Clock::now() + patience;
    int change_reports = 0;
    for (;;) {
        if (!drive_.disc && !cdrom::open_drive(letter, drive_, error)) drive_ = {};
        if (drive_.disc) {
            const ReadStatus status = drive_.disc->read_toc(toc_);
            if (status == ReadStatus::Ok) {
                watching_ = true;
                return true;
            }
            // A change reported now happened before the copy began: the
            // next answer is about the disc the copy reads.
            if (status == ReadStatus::MediumChanged && ++change_reports <= kChangeReportsAtStart) continue;
            error = std::string("the drive answers: ") + cdrom::to_string(status);
            // A drive that went away (a port host restarted) is opened anew.
            if (status != ReadStatus::NotReady) drive_ = {};
        }
        if (Clock::now() >= deadline) return false;
        if (drive_.waiter)
            drive_.waiter->wait(kPoll);
        else
            cdrom::SleepingWaiter().wait(kPoll);
    }
}

bool MediumWatch::unchanged(std::string& error) {
    if (!watching_) {
        error = "the disc is not known to be the one the copy began on";
        return false;
    }
    // Once changed, always changed: the drive reports a change only once.
    watching_ = false;
    cdrom::Toc now;
    const ReadStatus status = drive_.disc->read_toc(now);
    if (status == ReadStatus::MediumChanged || status == ReadStatus::NotReady) {
        error = "the disc was changed or taken out during the copy";
        return false;
    }
    if (status != ReadStatus::Ok) {
        error = std::string("the drive cannot be asked for its disc (") + cdrom::to_string(status) + ")";
        return false;
    }
    if (now != toc_) {
        error = "the disc was changed during the copy (its table of contents differs)";
        return false;
    }
    watching_ = true;
    return true;
}

}  // namespace qpx::read_tool
