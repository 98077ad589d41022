/*
 * Test helpers for a real mount. They check that FUSE is usable, read mount state from
 * /proc/self/mountinfo, unmount with fusermount3, build containers with qpx-mkcontainer and read
 * whole files. ViewProcess runs qpxfuse as a child that logs to a numbered file under the machine
 * root. MountedView starts the port host, publishes the drive letters and container files, starts
 * the view and waits for the mount. Teardown is the same in the destructor and in fail: unmount,
 * then stop the view, then stop the host.
 */
#include "mounted_view.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <sstream>
#include <thread>

#include "qpxdrv.h"

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::string fuse_unavailable_reason() {
    // Opening /dev/fuse read-write is the test; the errno text is passed into the reason.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return "/dev/fuse cannot be opened: " + std::string(std::strerror(errno));
    ::close(fd);
    if (run_command("command -v fusermount3 >/dev/null") != 0) return "fusermount3 is not installed (package fuse3)";
    return {};
}

bool is_mounted(const fs::path& dir) {
    // Field 5 of mountinfo is the mount point, with blanks, tabs, new lines
    // and backslashes written as octal escapes.
    std::string wanted;
    // Example: "/tmp/a b" becomes "/tmp/a\040b", since a space is octal 040.
    for (char c : dir.string()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
            wanted += escaped;
        } else {
            wanted += c;
        }
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (point == wanted) return true;
    }
    return false;
}

// Checks every 10 ms and returns true at once when dir is already in the wanted state. It returns
// false once limit has passed.
bool wait_mounted(const fs::path& dir, bool want, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (is_mounted(dir) != want) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void unmount(const fs::path& dir) {
    // A plain unmount is tried first; when it fails, fusermount3 -uz detaches the mount lazily.
    if (is_mounted(dir)) run_command("fusermount3 -u " + quoted(dir) + " 2>/dev/null || fusermount3 -uz " + quoted(dir));
}

fs::path make_container(const fs::path& iso, const fs::path& container, int type) {
    std::string log;
    // Error output is merged into log, so the exception carries the tool's own message.
    const std::string command = program_path("qpx-mkcontainer").string() + " --type " + std::to_string(type) + " " +
                                quoted(iso) + " " + quoted(container) + " 2>&1";
    if (run_command(command, &log) != 0) throw std::runtime_error("qpx-mkcontainer failed: " + log);
    return container;
}

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- qpxfuse as a child -------------------------------------------------------

namespace {
fs::path next_view_log() {
    // The static counter gives each ViewProcess in this test process its own log, such as
    // qpxfuse-1.log, then qpxfuse-2.log.
    static int counter = 0;
    return machine::root() / ("qpxfuse-" + std::to_string(++counter) + ".log");
}
}  // namespace

ViewProcess::ViewProcess(std::vector<std::string> args)
    : process_(program_path("qpxfuse"), std::move(args), next_view_log(), true) {}

// ---- The whole set-up ------------------------------------------------------------

MountedView::MountedView(std::uint32_t drives) {
    // Only a machine without FUSE is a reason to skip; anything after that
    // check is the product's doing and fails the test.
    error_ = fuse_unavailable_reason();
    // Returning here leaves mount_point_ empty, which tells the destructor that there is nothing
    // to unmount.
    if (!error_.empty()) return;
    mount_point_ = root_.path() / "view";
    fs::create_directories(mount_point_);
    configure_port_host(drives);
    host_ = std::make_unique<PortHostProcess>();
    if (!host_->wait_ready()) fail("the port host did not start: " + host_->log());
    // The container list is one ';' per drive, for example ";;" for two drives. letters is
    // zero-filled, so it ends where the published letters end.
    char letters[32] = {};
    if (QPXGetDriveLetters(letters, 2) == -1 || QPXSetContainerFiles(std::string(drives, ';').c_str()) != 0)
        fail("the port host published no drives:\n" + logs());
    // letters_ keeps the characters up to the first NUL; letter() indexes it with at(), which
    // throws for a drive past the end.
    letters_ = letters;
    view_ = std::make_unique<ViewProcess>(std::vector<std::string>{mount_point_.string()});
    if (!wait_mounted(mount_point_)) fail("the view was not mounted:\n" + logs());
}

void MountedView::fail(const std::string& why) {
    // The destructor does not run for a constructor that throws.
    unmount(mount_point_);
    // fail may run before view_ or host_ exists, so each stop is guarded.
    if (view_) view_->stop();
    if (host_) host_->stop();
    throw std::runtime_error(why);
}

MountedView::~MountedView() {
    // This is empty only when the constructor returned early for lack of FUSE.
    if (!mount_point_.empty()) unmount(mount_point_);
    if (view_) view_->stop();
    if (host_) host_->stop();
}

// The view keeps running while the host is replaced; a host that does not come up again throws.
void MountedView::restart_host() {
    host_->stop();
    host_ = std::make_unique<PortHostProcess>();
    if (!host_->wait_ready()) throw std::runtime_error("the port host did not start again: " + host_->log());
}

std::string MountedView::logs() const {
    // A process that was never started contributes an empty section under its heading.
    return "--- qpxfuse:\n" + (view_ ? view_->log() : std::string()) + "--- qpxmport:\n" +
           (host_ ? host_->log() : std::string());
}

}  // namespace qpx::testing
