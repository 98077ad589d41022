// The audio player's two speed goals.
//
// FirstSample: a real qpxmport with a one-track audio disc and the player
// engine on the steady clock; each iteration sends PLAY AUDIO MSF to the
// drive and times how long until the first frame reaches the sink (the
// ring is polled every 100 ms, so the mean is about half of that plus the
// work). Counters: mean and worst in ms. Goal: every first frame within 300 ms.
//
// CpuPerMinute: one minute of a sox-made wave in a drive of a real
// qpxmport, played by the qpxplayer program into ALSA's null device (PCM
// and IMA ADPCM) and, paced in real time, into its file sink; the time is
// the CPU time of the whole player process over the played minute and the
// counter core_percent its share of one core. Goal: under 2 % for PCM.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <ctime>
#include <thread>

#include "clock.h"
#include "driver_link.h"
#include "file_sink.h"
#include "player_engine.h"
#include "support/port_host_process.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "track_play.h"
#include "wave_source.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qpx::player;
using namespace std::chrono_literals;

bool sox(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("sox")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path make_wave(const fs::path& folder, const std::string& name, int seconds, const std::string& encoding) {
    const fs::path pcm = folder / ("pcm-" + name);
    const fs::path out = folder / name;
    if (!sox({"-n", "-r", "44100", "-c", "2", "-b", "16", pcm.string(), "synth", std::to_string(seconds), "sine",
              "300-3000", "sine", "443", "gain", "-3"}) ||
        (!encoding.empty() && !sox({pcm.string(), "-e", encoding, out.string()})))
        throw std::runtime_error("sox could not make " + name);
    if (encoding.empty()) fs::rename(pcm, out);
    return out;
}

// The CPU time (user and system, every thread) the process has used so far.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (in parentheses, which may hold blanks):
    // state is field 3, utime and stime fields 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A one-track audio disc of `seconds` (sox-made, `encoding`) in G: of a real
// qpxmport, with the port device open.
struct AudioDrive {
    AudioDrive(int seconds, const std::string& encoding) {
        const fs::path wave = make_wave(dir.path(), "track.wav", seconds, encoding);
        qpx::container_writer::ContainerPlan plan;
        plan.type = qpx::container::ContainerType::track_table;
        plan.disc_format = qpx::container::disc_format::audio;
        plan.tracks = {qpx::container_writer::audio_track(0, static_cast<std::uint32_t>(seconds) * 75,
                                                          "Track 1.wav", wave)};
        const fs::path disc = dir / "disc" / "audio.qim";
        fs::create_directories(disc.parent_path());
        qpx::container_writer::write_container(plan, disc);
        QPXSetContainerFiles((disc.string() + ";").c_str());
        qpx::testing::configure_port_host(1);
        host = std::make_unique<qpx::testing::PortHostProcess>();
        if (!host->wait_ready()) throw std::runtime_error("qpxmport did not start");
        const auto port = PortLink::find_port();
        if (!port || qpx::devices::open_device("\\\\.\\Scsi" + std::to_string(*port) + ":", device))
            throw std::runtime_error("cannot open the port");
        for (int i = 0; i < 200 && !send({0, 0, 0, 0, 0, 0}); ++i) std::this_thread::sleep_for(10ms);
    }
    bool send(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>* in = nullptr) {
        std::vector<std::uint8_t> data(in ? 16 : 0);
        std::array<std::uint8_t, 32> sense{};
        qpx::devices::PassThroughDirect r;
        r.bus = 1;
        r.cdb = cdb;
        r.direction = in ? qpx::devices::DataDirection::in : qpx::devices::DataDirection::none;
        r.data = data;
        r.sense = sense;
        if (device.pass_through_direct(r)) return false;
        if (in) *in = data;
        return r.srb_status == qpx::devices::kSrbSuccess;
    }
    // The drive's audio status (READ SUB-CHANNEL): 0x11 playing, 0x13 completed.
    int audio_status() {
        std::vector<std::uint8_t> block;
        return send({0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 16, 0}, &block) ? block[1] : -1;
    }

    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir{"player-bench"};
    std::unique_ptr<qpx::testing::PortHostProcess> host;
    qpx::devices::Device device;
};

// One minute of a sox-made wave (16-bit PCM or IMA ADPCM) played by the
// qpxplayer program: the CPU time of the whole player process (engine
// threads, decoding, ALSA) from PLAY AUDIO MSF until the drive reports the
// play completed. The time is CPU seconds per minute of audio, core_percent
// its share of one core's minute, wall_s the time the play took. ALSA's null
// device takes the sound as fast as it comes (the minute passes in well under
// a second), so the paced variant plays into the file sink on /dev/null,
// which takes it at the sound card's rate: a whole minute of the engine's
// ticks.
void CpuPerMinute(benchmark::State& state, const std::string& encoding, const std::vector<std::string>& output) {
    try {
        AudioDrive drive(60, encoding);
        std::vector<std::string> args{"--no-tray"};
        args.insert(args.end(), output.begin(), output.end());
        qpx::testing::ProgramProcess player(qpx::testing::program_path("qpxplayer"), args, drive.dir / "player.log");
        for (int i = 0; i < 1000; ++i) {
            std::ifstream log(drive.dir / "player.log");
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            if (text.find("connected to the port host") != std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        double cpu_total = 0, wall_total = 0;
        for (auto _ : state) {
            const double cpu0 = process_cpu_seconds(player.pid());
            const auto t0 = std::chrono::steady_clock::now();
            // 00:02:00 to 01:02:00: the whole minute.
            if (!drive.send({0x47, 0, 0, 0, 2, 0, 1, 2, 0, 0})) {
                state.SkipWithError("PLAY AUDIO MSF failed");
                return;
            }
            int status = 0;
            while ((status = drive.audio_status()) == 0x11 || status == 0x15)
                std::this_thread::sleep_for(100ms);
            if (status != 0x13) {
                state.SkipWithError(("the play ended with audio status " + std::to_string(status)).c_str());
                return;
            }
            const double cpu = process_cpu_seconds(player.pid()) - cpu0;
            state.SetIterationTime(cpu);
            cpu_total += cpu;
            wall_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["core_percent"] = 100.0 * cpu_total / n / 60.0;
        state.counters["wall_s"] = wall_total / n;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Stamps the steady time of the first frame written after each start.
class StampingSink final : public AudioSink {
public:
    explicit StampingSink(AudioSink& inner) : inner_(inner) {}
    bool start(std::string& why) override { return inner_.start(why); }
    std::size_t writable_frames() override { return inner_.writable_frames(); }
    std::size_t write(std::span<const std::int16_t> s) override {
        const std::size_t n = inner_.write(s);
        if (n > 0) {
            std::lock_guard lock(mutex_);
            if (!first_) first_ = std::chrono::steady_clock::now();
        }
        return n;
    }
    std::uint64_t played_frames() override { return inner_.played_frames(); }
    void pause() override { inner_.pause(); }
    void resume() override { inner_.resume(); }
    void finish() override { inner_.finish(); }

    void arm() {
        std::lock_guard lock(mutex_);
        first_.reset();
    }
    std::optional<std::chrono::steady_clock::time_point> first() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    AudioSink& inner_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> first_;
};

void FirstSample(benchmark::State& state) {
    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir("player-bench");
    const fs::path wave = make_wave(dir.path(), "track.wav", 4, "");
    qpx::container_writer::ContainerPlan plan;
    plan.type = qpx::container::ContainerType::track_table;
    plan.disc_format = qpx::container::disc_format::audio;
    plan.tracks = {qpx::container_writer::audio_track(0, 300, "Track 1.wav", wave)};
    const fs::path disc = dir / "disc" / "audio.qim";
    fs::create_directories(disc.parent_path());
    qpx::container_writer::write_container(plan, disc);
    QPXSetContainerFiles((disc.string() + ";").c_str());
    qpx::testing::configure_port_host(1);
    qpx::testing::PortHostProcess host;
    if (!host.wait_ready()) {
        state.SkipWithError("qpxmport did not start");
        return;
    }
    qpx::devices::Device drive;
    const auto port = PortLink::find_port();
    if (!port || qpx::devices::open_device("\\\\.\\Scsi" + std::to_string(*port) + ":", drive)) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const auto send = [&](std::vector<std::uint8_t> cdb) {
        std::array<std::uint8_t, 32> sense{};
        qpx::devices::PassThroughDirect r;
        r.bus = 1;
        r.cdb = cdb;
        r.sense = sense;
        return !drive.pass_through_direct(r) && r.srb_status == qpx::devices::kSrbSuccess;
    };
    for (int i = 0; i < 200 && !send({0, 0, 0, 0, 0, 0}); ++i) std::this_thread::sleep_for(10ms);

    SteadyClock clock;
    FileSink file(clock, dir / "heard.raw");
    StampingSink sink(file);
    PortLink link;
    std::atomic<bool> mapped{false};
    PlayerEngine engine({clock, sink, link, &PortLink::map_ring, [](std::string_view) {},
                         [&](const PlayerEvent& e) { mapped = mapped || e.kind == PlayerEvent::Kind::ring_mapped; }});
    engine.start();
    while (!mapped) std::this_thread::sleep_for(1ms);

    double worst = 0, total = 0;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(0, 300'000);
    for (auto _ : state) {
        sink.arm();
        const auto sent = std::chrono::steady_clock::now();
        if (!send({0x47, 0, 0, 0, 2, 0, 0, 5, 74, 0})) {
            state.SkipWithError("PLAY AUDIO MSF failed");
            break;
        }
        std::optional<std::chrono::steady_clock::time_point> first;
        while (!(first = sink.first()) && std::chrono::steady_clock::now() - sent < 5s)
            std::this_thread::sleep_for(200us);
        if (!first) {
            state.SkipWithError("no sound within 5 s");
            break;
        }
        const double seconds = std::chrono::duration<double>(*first - sent).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        total += seconds;
        send({0x1B, 0, 0, 0, 0, 0});  // stop before the next play
        // Lets the next request fall anywhere in the poll interval.
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
    }
    engine.shut_down();
    state.counters["mean_ms"] = state.iterations() ? 1000 * total / static_cast<double>(state.iterations()) : 0;
    state.counters["worst_ms"] = 1000 * worst;
}

}  // namespace

BENCHMARK(FirstSample)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
const std::vector<std::string> kAlsaNull{"--device", "null"};
const std::vector<std::string> kPacedFile{"--file-sink", "/dev/null"};
BENCHMARK_CAPTURE(CpuPerMinute, pcm_alsa_null, std::string(), kAlsaNull)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CpuPerMinute, ima_adpcm_alsa_null, std::string("ima-adpcm"), kAlsaNull)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CpuPerMinute, pcm_paced, std::string(), kPacedFile)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
#ifdef QPX_BENCH_BIN_DIR
    setenv("QPX_BIN_DIR", QPX_BENCH_BIN_DIR, 0);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
