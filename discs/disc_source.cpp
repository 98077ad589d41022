/*
 * Gives the byte size of a sector in each read form (2048 for user data, 2352 for the other
 * forms), the message text for each read status, and a waiter that sleeps the calling thread.
 */
#include "discs/disc_source.h"

#include <thread>

namespace qpx::cdrom {

std::size_t sector_size(SectorForm form) { return form == SectorForm::UserData ? kUserDataSize : kRawSectorSize; }

const char* to_string(ReadStatus status) {
    switch (status) {
    case ReadStatus::Ok: return "ok";
    case ReadStatus::NotReady: return "not ready";
    case ReadStatus::MediumChanged: return "medium changed";
    case ReadStatus::OutOfRange: return "out of range";
    case ReadStatus::WrongTrackType: return "wrong track type";
    case ReadStatus::ReadError: return "read error";
    case ReadStatus::Unsupported: return "unsupported";
    }
    // This is reached only for a value outside the named statuses.
    return "unknown";
}

void SleepingWaiter::wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace qpx::cdrom
