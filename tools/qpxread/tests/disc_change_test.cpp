// qpxread on an emulated drive whose disc is changed during the copy: the
// copy fails instead of joining the sectors of two discs in one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/port_host_process.h"
#include "qpxdrv.h"
#include "support/iso_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const fs::path& file) {
    const auto bytes = bytes_of(file);
    return std::string(bytes.begin(), bytes.end());
}

// An ISO of one incompressible file: discs made with other seeds have the
// same size and table of contents but other sectors.
fs::path make_disc(const fs::path& dir, const std::string& name, std::uint64_t seed) {
    const fs::path tree = dir / (name + "-tree");
    fs::create_directories(tree);
    write_incompressible_file(tree / "DATA.BIN", 600 * 1024, seed);
    const fs::path iso = dir / (name + ".iso");
    make_iso_image(tree, iso);
    const fs::path container = dir / (name + ".qim");
    std::string log;
    if (run_command("'" + program_path("qpx-mkcontainer").string() + "' --type 1 '" + iso.string() + "' '" +
                        container.string() + "' 2>&1",
                    &log) != 0)
        throw std::runtime_error("qpx-mkcontainer failed: " + log);
    return container;
}

// Whether the drive serves `iso` now, read through the library (bounded wait).
bool wait_serving(char letter, const std::vector<std::uint8_t>& iso) {
    const auto sectors = static_cast<std::uint32_t>(iso.size() / 2048);
    std::vector<std::uint8_t> read(iso.size());
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
        if (QPXReadSectorsFromCD(letter, 0, sectors, read.data(), 1) && read == iso) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// qpxread with its standard output into a pipe the test reads: while the
// test does not read, qpxread waits in its first write.
class PipedReader {
public:
    explicit PipedReader(char letter, const fs::path& log) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        out_ = fds[0];
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = program_path("qpxread").string();
        std::string letter_arg(1, letter);
        char* argv[] = {const_cast<char*>(program.c_str()), letter_arg.data(), nullptr};
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) throw std::runtime_error("qpxread could not be started");
    }
    ~PipedReader() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads `count` bytes (fewer at the end of the output); bounded wait.
    std::vector<std::uint8_t> take(std::size_t count) {
        std::vector<std::uint8_t> got;
        std::uint8_t buffer[4096];
        while (got.size() < count) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            const ssize_t n = ::read(out_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // The exit status once the output is read to its end; -1 when it died otherwise.
    int finish(std::vector<std::uint8_t>& rest) {
        auto more = take(SIZE_MAX);
        rest.insert(rest.end(), more.begin(), more.end());
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int out_ = -1;
    pid_t pid_ = -1;
};

TEST(QpxreadDiscChange, ACopyDuringWhichTheDiscChangesFails) {
    ScopedMachineRoot root;
    TempDir dir("qpxread-change");
    const fs::path first = make_disc(dir.path(), "first", 1);
    const fs::path second = make_disc(dir.path(), "second", 2);
    const auto first_iso = bytes_of(dir / "first.iso");
    const auto second_iso = bytes_of(dir / "second.iso");
    ASSERT_EQ(first_iso.size(), second_iso.size());
    ASSERT_GT(first_iso.size(), 4u * 65536);

    configure_port_host(1);
    PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    char letters[32] = {};
    ASSERT_NE(QPXGetDriveLetters(letters, 2), -1);
    ASSERT_EQ(QPXSetContainerFiles(";"), 0);
    const char letter = letters[0];
    ASSERT_NE(QPXInsert(0, first.c_str()), 0);
    ASSERT_TRUE(wait_serving(letter, first_iso)) << host.log();

    const fs::path log = dir / "qpxread.log";
    PipedReader reader(letter, log);
    // The first piece has been read: qpxread waits until the pipe takes it.
    auto copy = reader.take(4096);
    ASSERT_EQ(copy.size(), 4096u) << text_of(log);

    ASSERT_NE(QPXInsert(0, second.c_str()), 0);
    ASSERT_TRUE(wait_serving(letter, second_iso)) << host.log();

    const int status = reader.finish(copy);
    const std::string message = text_of(log);
    EXPECT_NE(status, 0) << "a copy of " << copy.size() << " bytes was reported good; it holds the first disc's "
                         << "start " << (std::equal(copy.begin(), copy.begin() + 4096, first_iso.begin()) ? "yes" : "no")
                         << " and the second disc's end "
                         << (copy.size() == second_iso.size() &&
                                     std::equal(copy.end() - 4096, copy.end(), second_iso.end() - 4096)
                                 ? "yes"
                                 : "no");
    EXPECT_NE(message.find("changed"), std::string::npos) << message;
}

}  // namespace
}  // namespace qpx::testing
