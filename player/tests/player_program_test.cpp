// The qpxplayer program itself: it plays into its file sink what a drive
// of a real qpxmport is told to play, tells the port host when it ends
// (which releases held requests), and ends cleanly on SIGTERM, also when no
// port host was ever there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include "client/byte_fields.h"
#include "driver_link.h"
#include "support/held_request.h"
#include "support/port_host_process.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "sox_support.h"

namespace qpx::player::test {
namespace {

using namespace std::chrono_literals;

// Starts the qpxplayer program in a child process, with its stderr going to a log file and its
// sound going to a file sink. If terminate has not already reaped the child, the destructor kills
// it with SIGKILL and reaps it, so a failed test leaves no player behind.
class PlayerProgram {
public:
    explicit PlayerProgram(const std::filesystem::path& sink, const std::filesystem::path& log) {
        // The program path is resolved before the fork, so the child only has to open the log,
        // dup2 and exec.
        const auto program = qpx::testing::program_path("qpxplayer");
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_TRUNC empties the log for each run, so wait_for_log can only match lines from this
            // run. If the open fails, the child keeps the inherited stderr.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), "--file-sink", sink.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~PlayerProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // SIGTERM, then a bounded wait: the exit status, or nothing when it hung.
    std::optional<int> terminate() {
        // Nothing was started, or terminate already reaped the child.
        if (pid_ <= 0) return std::nullopt;
        ::kill(pid_, SIGTERM);
        // The wait is at most 1000 polls of 10 ms, about 10 s in all.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus the signal number, so being killed by SIGTERM
                // would give 143. An expected 0 therefore means the program handled SIGTERM and
                // exited on its own.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // The child is still running, so pid_ is kept and the destructor SIGKILLs and reaps it.
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

// The whole file is read on each call. A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `text` appears in the log within a bounded wait.
bool wait_for_log(const std::filesystem::path& log, const std::string& text) {
    // The whole log is reread on every poll, for at most 1000 polls of 10 ms. A line that has not
    // been fully written yet is found on a later poll.
    for (int i = 0; i < 1000; ++i) {
        if (read_text(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Sends one command to bus 1 of the port. If pass_through_direct returns true, the result is 0 and
// *in is left untouched. Otherwise the data read is copied to *in and the request's srb_status is
// returned.
std::uint8_t send(devices::Device& port, std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>* in = nullptr) {
    // The 16 bytes match the allocation length 16 in the READ SUB-CHANNEL command used below.
    // Commands without data get no buffer.
    std::vector<std::uint8_t> data(in ? 16 : 0);
    std::array<std::uint8_t, 32> sense{};
    devices::PassThroughDirect r;
    r.bus = 1;
    r.cdb = cdb;
    r.direction = in ? devices::DataDirection::in : devices::DataDirection::none;
    r.data = data;
    r.sense = sense;
    if (port.pass_through_direct(r)) return 0;
    if (in) *in = data;
    return r.srb_status;
}

TEST(PlayerProgramTest, PlaysATrackAndItsShutdownReleasesHeldRequests) {
    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir("player-program");
    const auto wave = make_wave(dir.path(), "one.wav", 1.0);
    container_writer::ContainerPlan plan;
    plan.type = container::ContainerType::track_table;
    plan.disc_format = container::disc_format::audio;
    // The track spans frames 0 to 75, which is 1 s at 75 CD frames per second, the same length as
    // the 1.0 s wave.
    plan.tracks = {container_writer::audio_track(0, 75, "Track 1.wav", wave)};
    container_writer::write_container(plan, dir / "audio.qim");
    // The container list is terminated by a semicolon, and 0 means it was accepted.
    ASSERT_EQ(QPXSetContainerFiles(((dir / "audio.qim").string() + ";").c_str()), 0);
    qpx::testing::configure_port_host(1);
    qpx::testing::PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    // value_or(-1) turns a missing port into a name no device has, so the open assert fails
    // instead of using a wrong port. open_device returns false on success.
    const std::string port_name = "\\\\.\\Scsi" + std::to_string(PortLink::find_port().value_or(-1)) + ":";
    devices::Device port;
    ASSERT_FALSE(devices::open_device(port_name, port));
    // TEST UNIT READY (opcode 0) is retried up to 200 times, 10 ms apart, until the drive reports
    // success.
    for (int i = 0; i < 200 && send(port, {0, 0, 0, 0, 0, 0}) != devices::kSrbSuccess; ++i)
        std::this_thread::sleep_for(10ms);

    PlayerProgram player(dir / "heard.raw", dir / "player.log");
    // PLAY is sent only once the log shows that the player has connected.
    ASSERT_TRUE(wait_for_log(dir / "player.log", "connected to the port host")) << read_text(dir / "player.log");
    // This is PLAY AUDIO MSF from 00:02:00 to 00:02:74, which is LBA 0 through LBA 74: the whole
    // 75-frame track.
    ASSERT_EQ(send(port, {0x47, 0, 0, 0, 2, 0, 0, 2, 74, 0}), devices::kSrbSuccess);
    std::vector<std::uint8_t> block;
    bool completed = false;
    // The loop polls READ SUB-CHANNEL (current position, 16 bytes) every 50 ms, about 5 s at most.
    // Byte 1 is the audio status, and 0x13 means the play completed.
    for (int i = 0; i < 100 && !completed; ++i) {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(send(port, {0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 16, 0}, &block), devices::kSrbSuccess);
        completed = block[1] == 0x13;
    }
    ASSERT_TRUE(completed) << "the track never ended";
    EXPECT_TRUE(read_raw_samples(dir / "heard.raw") == sox_decoding(wave));

    // A request held for the player is released by the player's shutdown.
    qpx::testing::HeldRequest held;
    // The hold goes to the same port the drive was opened on.
    ASSERT_TRUE(held.send(PortLink::find_port().value_or(-1)));
    ASSERT_TRUE(held.wait_taken()) << "the host never read the hold";
    EXPECT_FALSE(held.answered()) << "the hold stays pending while the player runs";
    // SIGTERM must end the player with exit status 0, not by the signal.
    EXPECT_EQ(player.terminate(), 0);
    // The wait for an answer is up to 10 s. Without the player's shutdown, the hold gets no
    // answer.
    const auto answer = held.answer(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << "the player's shutdown did not release the hold";
    EXPECT_EQ(*answer, devices::kSrbSuccess);
}

// Only a machine root exists here, with no configured port host, so the player can only wait.
// SIGTERM must still end it with status 0.
TEST(PlayerProgramTest, EndsCleanlyWhenNoPortHostIsThere) {
    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir("player-program");
    PlayerProgram player(dir / "heard.raw", dir / "player.log");
    EXPECT_TRUE(wait_for_log(dir / "player.log", "waiting for the port host")) << read_text(dir / "player.log");
    EXPECT_EQ(player.terminate(), 0);
}

}  // namespace
}  // namespace qpx::player::test
