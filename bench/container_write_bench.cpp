// How fast containers are written from a cue/bin disc, every goal a ratio
// against a peer measured in the same run: a disc of about 650 MB (two thirds
// files copied from /usr, one third incompressible bytes, made into an ISO by
// xorriso and written as raw MODE1/2352 sectors) is copied by qpx-mkcontainer
// into a container of each storage, next to `chdman createcd` (mame-tools)
// and `cp` of the bin file. Each copy is one timed child process; its peak
// memory is the child's maximum resident set.
//
//   build/bench/container_write_bench [--benchmark_...]
//
// QPX_BIN_DIR names the folder of qpx-mkcontainer (default: ../bin beside
// this program); QPX_BENCH_DISC_MB the disc size (default 650); TMPDIR where
// the disc and the containers go. Without chdman its figures and ratios are
// left out.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/cue_bin_fixture.h"
#include "support/iso_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Filled per child run: `seconds` is wall time from just before fork until the child is reaped,
// `peak_rss_kb` is wait4's ru_maxrss in kilobytes, and `bytes` is set afterwards by measure from
// the output file's size.
struct Run {
    double seconds = 0;
    std::uint64_t bytes = 0;     // size of what was written
    long peak_rss_kb = 0;
};

// make_disc fills everything but `mkcontainer`, which main sets afterwards; register_runs and
// measure read it through g_setup.
struct Setup {
    fs::path work;
    fs::path cue;
    fs::path bin;
    fs::path mkcontainer;
    bool have_chdman = false;
};

// g_setup must be complete before register_runs. g_runs is keyed by benchmark name, written by
// measure only for successful runs and read by print_summary once every benchmark has finished.
Setup g_setup;
std::map<std::string, Run> g_runs;

std::uint64_t disc_bytes() {
    const char* mb = std::getenv("QPX_BENCH_DISC_MB");
    // The size is counted in units of 2^20 bytes, so the default 650 gives 650 << 20 = 681,574,400
    // bytes.
    return std::uint64_t{mb && *mb ? std::strtoull(mb, nullptr, 10) : 650} << 20;
}

// Copies regular files from system folders into `tree` until `bytes` are there.
void copy_system_files(const fs::path& tree, std::uint64_t bytes) {
    // `n` numbers only the files actually copied, so names stay unique even when the same file
    // name turns up in several source folders.
    std::uint64_t copied = 0;
    int n = 0;
    for (const char* root : {"/usr/include", "/usr/share/doc", "/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib"}) {
        std::error_code ec;
        // An error while opening or advancing the iterator ends that root, and the walk moves on
        // to the next one.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (copied >= bytes) return;
            std::error_code fe;
            if (it->is_symlink(fe) || !it->is_regular_file(fe)) continue;
            const std::uint64_t size = it->file_size(fe);
            // Empty files, files over 64 MiB and files that would overshoot the budget are
            // skipped, so `copied` never exceeds `bytes`.
            if (fe || size == 0 || size > (64u << 20) || copied + size > bytes) continue;
            // Files go 500 to a folder, and the index prefix keeps the names apart; for example,
            // file 1234 lands in folder "2" as "1234-name".
            const fs::path to = tree / std::to_string(n / 500) / (std::to_string(n) + "-" + it->path().filename().string());
            fs::create_directories(to.parent_path(), fe);
            if (fs::copy_file(it->path(), to, fe)) {
                copied += size;
                ++n;
            }
        }
    }
    // Reaching 90% of the budget is enough, since the remaining space is filled by files that
    // don't fit exactly.
    if (copied < bytes * 9 / 10) throw std::runtime_error("not enough system files to fill the disc");
}

Setup make_disc(const fs::path& work) {
    Setup s;
    s.work = work;
    const std::uint64_t total = disc_bytes();
    const fs::path tree = work / "tree";
    // Two thirds of the disc come from system files and one third from incompressible bytes. The
    // tree and the ISO are each deleted as soon as the next stage has consumed them, so only the
    // cue/bin pair stays in `work`.
    copy_system_files(tree / "system", total * 2 / 3);
    qpx::testing::write_incompressible_file(tree / "noise.bin", total / 3, 19);
    const fs::path iso = work / "disc.iso";
    qpx::testing::make_iso_image(tree, iso);
    fs::remove_all(tree);
    const auto disc = qpx::testing::make_cue_bin_disc(work, "disc", {qpx::testing::DiscTrackRecipe::data(iso)});
    fs::remove(iso);
    s.cue = disc.cue;
    s.bin = disc.bin;
    // Reading the bin once up front keeps the first timed copy from paying for disk reads that
    // later copies avoid.
    qpx::testing::run_command("cat '" + s.bin.string() + "' > /dev/null");  // into the page cache
    s.have_chdman = qpx::testing::run_command("command -v chdman > /dev/null 2>&1") == 0;
    return s;
}

// Runs argv as a child; returns its wall time and peak memory, or nothing
// when it fails.
std::optional<Run> run_child(const std::vector<std::string>& args) {
    // The pointers refer into `args`, which outlives the child's execvp because the child works on
    // a copy of the parent's memory.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The clock starts before fork, so process creation is counted in every variant alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only stdout is silenced and stderr stays visible. execvp searches PATH, so "cp" and
        // "chdman" resolve; if exec fails, the child exits with 127, which counts as a failure
        // below.
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, so ru_maxrss is its own peak and not that of
    // earlier children.
    if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    Run run;
    run.seconds = std::chrono::duration<double>(stop - start).count();
    run.peak_rss_kb = usage.ru_maxrss;
    return run;
}

void measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& args,
             const fs::path& output) {
    // Registration sets one iteration, so each variant runs exactly one child.
    for (auto _ : state) {
        std::error_code ec;
        // The old output is removed and dirty pages are flushed first, so neither an overwrite nor
        // write-back from earlier runs lands in this timing.
        fs::remove(output, ec);
        ::sync();
        const auto run = run_child(args);
        if (!run) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        state.SetIterationTime(run->seconds);
        Run r = *run;
        r.bytes = fs::file_size(output, ec);
        g_runs[name] = r;
        // The rate divides the bin file's size for every variant, so rates compare equal input
        // rather than output sizes.
        state.counters["MB/s"] = static_cast<double>(fs::file_size(g_setup.bin)) / 1e6 / r.seconds;
        state.counters["size_MB"] = static_cast<double>(r.bytes) / 1e6;
        state.counters["peak_RSS_MB"] = static_cast<double>(r.peak_rss_kb) / 1024;
        // Each output is removed after it is measured, so only one output occupies the disk at a
        // time.
        fs::remove(output, ec);
    }
}

void register_runs() {
    const Setup& s = g_setup;
    const std::string cue = s.cue.string();
    const std::string mk = s.mkcontainer.string();
    // Name, arguments and output are captured by value, so each registered benchmark keeps its own
    // copies after register_runs returns.
    auto add = [](const std::string& name, std::vector<std::string> args, fs::path out) {
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { measure(st, name, args, out); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    };
    const fs::path out = s.work / "out";
    fs::create_directories(out);
    add("cp_bin", {"cp", s.bin.string(), (out / "copy.bin").string()}, out / "copy.bin");
    add("plain", {mk, "--type", "0", cue, (out / "plain.qim").string()}, out / "plain.qim");
    add("raw", {mk, "--type", "5", "--storage", "3", cue, (out / "raw.qim").string()}, out / "raw.qim");
    add("normal", {mk, "--type", "1", cue, (out / "normal.qim").string()}, out / "normal.qim");
    add("normal_one_worker", {mk, "--type", "1", "--workers", "1", cue, (out / "normal1.qim").string()},
        out / "normal1.qim");
    add("maximal", {mk, "--type", "6", cue, (out / "maximal.qim").string()}, out / "maximal.qim");
    // Without chdman there is no such entry, and print_summary skips every ratio that needs it.
    if (s.have_chdman)
        add("chdman_createcd", {"chdman", "createcd", "-f", "-i", cue, "-o", (out / "disc.chd").string()},
            out / "disc.chd");
}

void print_ratio(const char* what, double value, const char* goal, bool met) {
    std::printf("  %-52s %8.2f   goal %-10s %s\n", what, value, goal, met ? "met" : "MISSED");
}

void print_summary() {
    // This yields null for any run that failed or was never registered, because measure stores
    // nothing for a failed run.
    auto get = [](const char* name) -> const Run* {
        const auto it = g_runs.find(name);
        return it == g_runs.end() ? nullptr : &it->second;
    };
    std::printf("\nContainer writing, %.0f MB bin file, ratios of this run:\n",
                static_cast<double>(fs::file_size(g_setup.bin)) / 1e6);
    const Run* chd = get("chdman_createcd");
    const Run* normal = get("normal");
    const Run* one = get("normal_one_worker");
    const Run* maximal = get("maximal");
    const Run* cp = get("cp_bin");
    // Speed ratios divide the peer's time by our time; for example, chdman taking 100 s and normal
    // taking 4 s gives 25, which meets ">= 20".
    if (normal && chd) print_ratio("normal: speed / chdman's speed", chd->seconds / normal->seconds, ">= 20", chd->seconds / normal->seconds >= 20);
    if (normal && one)
        print_ratio("normal: speed / its one-worker speed", one->seconds / normal->seconds, ">= 1.7",
                    one->seconds / normal->seconds >= 1.7);
    if (maximal && chd) {
        print_ratio("maximal: speed / chdman's speed", chd->seconds / maximal->seconds, ">= 5",
                    chd->seconds / maximal->seconds >= 5);
        // Below 1 means the maximal container is smaller than the CHD file.
        const double size_ratio = static_cast<double>(maximal->bytes) / static_cast<double>(chd->bytes);
        print_ratio("maximal: size / CHD's size", size_ratio, "<= 1", size_ratio <= 1.0);
    }
    if (normal && cp) std::printf("  %-52s %8.2f\n", "normal: time / cp's time", normal->seconds / cp->seconds);
    // The peak covers every stored run except chdman and cp, which means the qpx-mkcontainer runs.
    // The goal is compared in kilobytes: 64 * 1024 = 65,536.
    long peak = 0;
    for (const auto& [name, run] : g_runs)
        if (name != "chdman_createcd" && name != "cp_bin") peak = std::max(peak, run.peak_rss_kb);
    print_ratio("peak memory of qpx-mkcontainer (MB)", static_cast<double>(peak) / 1024, "< 64", peak < 64 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* bin_dir = std::getenv("QPX_BIN_DIR");
    // The default path is two levels up from the executable plus "bin"; for example,
    // build/bench/container_write_bench leads to build/bin/qpx-mkcontainer.
    const fs::path mk = (bin_dir && *bin_dir ? fs::path(bin_dir)
                                              : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin") /
                        "qpx-mkcontainer";
    if (!fs::exists(mk)) {
        std::fprintf(stderr, "container_write_bench: %s is missing; build it first\n", mk.c_str());
        return 2;
    }
    qpx::testing::TempDir work("container-write-bench");
    try {
        // Exit code 2 marks a setup failure, kept apart from benchmark results.
        g_setup = make_disc(work.path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "container_write_bench: cannot make the disc: %s\n", e.what());
        return 2;
    }
    // This is set after make_disc because the Setup it returns replaces the whole of g_setup.
    g_setup.mkcontainer = mk;
    // Registration must follow disc creation because the command lines are built from the paths in
    // g_setup.
    register_runs();
    benchmark::RunSpecifiedBenchmarks();
    // The summary needs every run, so it comes after RunSpecifiedBenchmarks has returned.
    print_summary();
    benchmark::Shutdown();
    return 0;
}
