// Building a 650 MB compilation into containers, next to xorriso writing
// the same tree to an ISO file, in one run. The tree: about half files of
// the system (/usr/share/doc, /usr/include, /usr/lib), half random data in
// files of 1 to 16 MB; or the folder named by QPX_BENCH_TREE.
//
// Every variant reads the tree from the page cache (one reading pass comes
// first) and ends with its output on disk: the container writer syncs its
// file before renaming it, so xorriso's ISO is synced too ("xorriso+sync");
// "xorriso" alone is shown for reference. Each variant runs once. Counters:
// MB/s of source bytes, and for the containers the speed relative to
// xorriso+sync (goals: plain >= 0.8, normal >= 0.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "qpx/compilation_writer/compilation_build.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kTreeBytes = 650'000'000;

struct Tree {
    fs::path dir;  // holds tree/ and the outputs
    fs::path tree;
    std::uint64_t bytes = 0;
    bool made = false;
    double xorriso_synced_seconds = 0;

    Tree() {
        char templ[] = "/tmp/qpx-compilation-bench-XXXXXX";
        if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        if (const char* given = std::getenv("QPX_BENCH_TREE"); given && *given) {
            tree = given;
        } else {
            tree = dir / "tree";
            made = true;
            copy_system_files(kTreeBytes / 2);
            write_random_files(kTreeBytes - bytes);
        }
        bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(tree))
            if (fs::is_regular_file(e.symlink_status())) bytes += e.file_size();
        read_once();
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void copy_system_files(std::uint64_t budget) {
        for (const char* source : {"/usr/share/doc", "/usr/include", "/usr/lib/x86_64-linux-gnu"}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
                 it != end && bytes < budget; it.increment(ec)) {
                if (ec) break;
                if (!fs::is_regular_file(it->symlink_status())) continue;
                const fs::path rel = fs::relative(it->path(), "/usr", ec);
                // Names and paths within the limits of a compilation.
                if (it->path().filename().string().size() > 64 || rel.string().size() > 200) continue;
                const fs::path to = tree / "system" / rel;
                fs::create_directories(to.parent_path(), ec);
                if (fs::copy_file(it->path(), to, fs::copy_options::skip_existing, ec))
                    bytes += (fs::file_size(to) + 2047) / 2048 * 2048;  // as the image holds it
            }
        }
    }

    void write_random_files(std::uint64_t left) {
        fs::create_directories(tree / "random");
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> buffer(1 << 17);  // 1 MB
        for (int n = 0; left > 0; ++n) {
            const std::uint64_t size = std::min<std::uint64_t>(left, (1 + rng() % 16) << 20);
            std::ofstream out(tree / "random" / ("data" + std::to_string(n) + ".bin"), std::ios::binary);
            for (std::uint64_t done = 0; done < size;) {
                for (auto& w : buffer) w = rng();
                const std::uint64_t part = std::min<std::uint64_t>(size - done, buffer.size() * 8);
                out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(part));
                done += part;
            }
            left -= size;
            bytes += size;
        }
    }

    // Brings every file into the page cache, so no variant pays for the first read.
    void read_once() const {
        std::vector<char> buffer(1 << 20);
        for (const auto& e : fs::recursive_directory_iterator(tree)) {
            if (!fs::is_regular_file(e.symlink_status())) continue;
            std::ifstream in(e.path(), std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            }
        }
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

std::unique_ptr<qpx::compilation::CRootInfo> compilation_of(const fs::path& folder) {
    auto root = std::make_unique<qpx::compilation::CRootInfo>();
    auto data = std::make_unique<qpx::compilation::CDataInfo>();
    data->m_strName = "BENCH";
    auto entry = std::make_unique<qpx::compilation::CDirInfo>();
    entry->m_strName = "tree";
    entry->m_strSource = folder.string();
    entry->m_bExplicit = true;
    data->AddChild(std::move(entry));
    root->AddChild(std::move(data));
    return root;
}

void sync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void report(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["MB/s"] = static_cast<double>(tree().bytes) / 1e6 / seconds;
}

void BM_Xorriso(benchmark::State& state, bool synced) {
    Tree& t = tree();
    const fs::path iso = t.dir / "xorriso.iso";
    const std::string command = "xorriso -as mkisofs -quiet -R -J -V BENCH -o '" + iso.string() + "' '" +
                                t.tree.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("xorriso failed");
        if (synced) sync_file(iso);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report(state, seconds);
        if (synced) t.xorriso_synced_seconds = seconds;
    }
    fs::remove(iso);
}

void BM_Compilation(benchmark::State& state, std::int32_t compression) {
    Tree& t = tree();
    const fs::path target = t.dir / "bench.qim";
    for (auto _ : state) {
        auto root = compilation_of(t.tree);
        qpx::compilation_writer::BuildState build;
        const auto start = Clock::now();
        try {
            qpx::compilation_writer::build_compilation(*root, {"bench", compression}, target, build);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report(state, seconds);
        if (t.xorriso_synced_seconds > 0) {
            state.counters["vs_xorriso+sync"] = t.xorriso_synced_seconds / seconds;
            std::cerr << (compression == 0 ? "plain" : "normal") << ": " << t.xorriso_synced_seconds / seconds
                      << " x xorriso+sync speed; container " << fs::file_size(target) / 1000000 << " MB\n";
        }
    }
    fs::remove(target);
}

BENCHMARK_CAPTURE(BM_Xorriso, alone, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Xorriso, synced, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Compilation, plain, 0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Compilation, normal, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
