// The management program over a catalogue of 10,000 containers: from start
// to a drawn window, and the refresh after another program's broadcast.
// Floors in the same run: the same start over an empty catalogue, and a
// repaint with no broadcast. Counters: "x_floor" is the time divided by
// its floor's, "rss_mb" the process's resident memory after the start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "catalogue_document.h"
#include "main_window.h"
#include "messages/catalogue_translator.h"
#include "notify/fake_notifier.h"
#include "qpxdrv.h"
#include "support/container_fixtures.h"
#include "support/temp_dir.h"

extern const char qpxmng_strings[];

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qpx::notify::Message;

constexpr int kContainers = 10000;
// Both notifiers subscribe to these five message kinds, so the second one can post the same
// broadcasts the window listens for.
const Message kAll[] = {Message::ImageChanged, Message::IndexChanged, Message::DriveChanged, Message::ImageAdded,
                        Message::ImageDeleted};

// Reads the second field of statm (resident pages) and converts it with a fixed 4096-byte page:
// 25,600 pages gives 100 MB.
double resident_mb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1 << 20);
}

// A machine root with `count` catalogued containers (header blocks alone).
struct Machine {
    // Declared before dir, so the root is set up before the containers are written and outlives
    // their removal.
    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir{"mngbench"};
    explicit Machine(int count) {
        for (int i = 0; i < count; ++i) {
            const fs::path file = dir / ("disc" + std::to_string(i) + ".qim");
            // Each container file holds only a header block, declared as 64 × 2048 bytes.
            qpx::driver::test::write_header_only(file, qpx::container::ContainerType::plain, 64 * 2048);
            QPXAddContainer((file.string() + ",,0,0,").c_str());
        }
    }
};

// Member order matters: document and window take references to the translator, notifier and sink
// declared above them, so those must be built first and destroyed last.
struct Program {
    qpx::ui::CatalogueTranslator texts{qpxmng_strings, qpx::ui::Language::English};
    std::shared_ptr<qpx::notify::FakeBus> bus = qpx::notify::FakeBus::create();
    std::unique_ptr<qpx::notify::Notifier> notifier = bus->connect(kAll);
    // Plays the other program: it posts on the shared bus that the window's notifier reads.
    std::unique_ptr<qpx::notify::Notifier> other = bus->connect(kAll);
    qpx::ui::RecordingMessageSink messages;
    qpx::manager::CatalogueDocument document{texts.table(), *notifier, messages};
    qpx::manager::MainWindow window{texts, document, *notifier, fs::path()};

    // processEvents delivers the pending show and resize events, and grab forces a full render, so
    // the drawing falls inside the timed span.
    void start_and_draw() {
        window.start();
        window.resize(1000, 600);
        window.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }
};

// Keeps the fastest of three cold starts over one machine; rss holds the reading after the last
// run. Each Program dies at the end of its loop pass, after the clock is read.
double start_seconds(int count, double* rss) {
    Machine machine(count);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t = Clock::now();
        auto program = std::make_unique<Program>();
        program->start_and_draw();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
        if (rss) *rss = resident_mb();
    }
    return best;
}

// The manual time is the full start alone; x_floor divides it by the empty start, so 0.9 s over
// 0.3 s gives 3.
void BM_StartToDrawnCatalogue(benchmark::State& state) {
    double empty = 0, full = 0, rss = 0;
    for (auto _ : state) {
        empty = start_seconds(0, nullptr);
        full = start_seconds(kContainers, &rss);
        state.SetIterationTime(full);
    }
    state.counters["ms"] = full * 1000;
    state.counters["floor_ms"] = empty * 1000;
    state.counters["x_floor"] = full / empty;
    state.counters["rss_mb"] = rss;
}
BENCHMARK(BM_StartToDrawnCatalogue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One record changed by another program, announced, re-read and drawn;
// the floor draws the same window without a broadcast.
void BM_RefreshAfterBroadcast(benchmark::State& state) {
    Machine machine(kContainers);
    Program program;
    program.start_and_draw();
    const int n = kContainers / 2;
    // With 10,000 containers, n is 5000 and the path names disc4999.qim.
    const std::string path = (machine.dir / ("disc" + std::to_string(n - 1) + ".qim")).string();
    double refresh = 0, floor = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The floor: a repaint and grab with no broadcast, recorded but not given to
        // SetIterationTime.
        auto t = Clock::now();
        program.window.repaint();
        benchmark::DoNotOptimize(program.window.grab());
        const double drawn = std::chrono::duration<double>(Clock::now() - t).count();

        // Alternates the record between "," and ",G" forms, so each round writes a value that
        // differs from the previous round's.
        QPXSetContainerIndex(n, (path + (rounds % 2 ? ",G" : ",") + ",0,0,").c_str());
        t = Clock::now();
        program.other->post(Message::ImageChanged, static_cast<std::uint32_t>(n), 0);
        program.other->post(Message::IndexChanged, 0, 0);
        // The window collects the two posted messages; processEvents then runs the re-read they
        // trigger before the repaint.
        program.window.take_notifications();
        QApplication::processEvents();
        program.window.repaint();
        benchmark::DoNotOptimize(program.window.grab());
        const double took = std::chrono::duration<double>(Clock::now() - t).count();
        state.SetIterationTime(took);
        refresh += took;
        floor += drawn;
        ++rounds;
    }
    // Means over the rounds run, 20 by the registration below.
    state.counters["ms"] = refresh * 1000 / rounds;
    state.counters["floor_ms"] = floor * 1000 / rounds;
    state.counters["x_floor"] = refresh / floor;
}
BENCHMARK(BM_RefreshAfterBroadcast)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built so the offscreen platform is chosen and no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
