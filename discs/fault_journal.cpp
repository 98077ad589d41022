#include "discs/fault_journal.h"

#include <unistd.h>

#include <cerrno>

#include "files/safe_open.h"

namespace qpx::cdrom {

bool FaultJournal::can_write(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    const int fd = files::open_regular_file_for_append(file, ec);
    if (fd < 0) {
        // Opening a FIFO that no one reads for writing without blocking
        // fails with ENXIO.
        const bool fifo = ec == std::errc::no_such_device_or_address;
        error = file.string() + ": the journal cannot be written: " + (fifo ? "not a regular file" : ec.message());
        return false;
    }
    ::close(fd);
    return true;
}

void FaultJournal::note(std::string line) {
    if (!file_.empty()) {
        // A journal replaced by a FIFO or a device is not written to; the
        // lines stay in memory.
        std::error_code ec;
        const int fd = files::open_regular_file_for_append(file_, ec);
        if (fd >= 0) {
            const std::string text = line + '\n';
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }
    lines_.push_back(std::move(line));
}

void JournalWaiter::wait(std::chrono::milliseconds duration) {
    waited_ += duration;
    journal_->note("wait " + std::to_string(duration.count()));
}

}  // namespace qpx::cdrom
