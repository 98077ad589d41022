// Block codecs on a real ISO image, 32 KB block by block: the normal format
// (decoder and compressor) against the zlib streams of the "maximal"
// container type, which the product writes at zlib level 6 and reads through
// libdeflate (zlib only for streams libdeflate refuses), with memcpy of the
// same bytes as the limit. Level 9, which the product never writes, is
// measured beside it for reference. Every benchmark runs at least 2 s.
//
// The image: the file named by QPX_BENCH_ISO, else one made at start with
// `xorriso -as mkisofs` over /usr/share/doc, /usr/lib/python3 and two compiler
// binaries (about 200 MB), removed at exit.
//
// Decode benchmarks run over the blocks as a reader meets them: a block a
// codec compressed is decoded, a block it stored is copied. The "Compressed"
// variants decode only the blocks that both the normal compressor and zlib
// level 6 compressed, each codec its own stream of the same blocks. Throughput is uncompressed bytes per second.
// Size counters: bytes as stored in a container (2-byte head, the compressed
// form only when shorter) relative to the image and to zlib level 6.
// After the run the ratios of this run are printed: normal decode against the
// zlib path on the same blocks (the figure that matters for reading normal
// containers), on all blocks, and the normal encoder against zlib level 6.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qpx/codec/codec.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = 32768;

struct Encoded {
    std::vector<Bytes> streams;    // per block: the compressed stream, or empty when stored
    std::size_t stored_bytes = 0;  // container bytes: heads + payloads
};

struct Corpus {
    fs::path iso;
    bool made = false;
    Bytes image;
    std::size_t blocks = 0;
    Encoded normal, zlib9, zlib6;
    std::vector<std::size_t> both;  // blocks compressed by normal and zlib level 6

    std::span<const std::uint8_t> block(std::size_t k) const {
        const std::size_t off = k * kBlock;
        return std::span(image).subspan(off, std::min(kBlock, image.size() - off));
    }

    ~Corpus() {
        if (made) {
            std::error_code ec;
            fs::remove_all(iso.parent_path(), ec);
        }
    }
};

Bytes read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    Bytes b(fs::file_size(p));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) {
        std::cerr << "codec_bench: cannot read " << p << "\n";
        std::exit(1);
    }
    return b;
}

Encoded encode_zlib(const Corpus& c, int level) {
    Encoded e;
    Bytes tmp(compressBound(kBlock));
    for (std::size_t k = 0; k < c.blocks; ++k) {
        const auto b = c.block(k);
        std::size_t n = tmp.size();
        if (qpx::codec::zlib_compress(tmp.data(), &n, b.data(), b.size(), level) != Z_OK) std::abort();
        if (n < b.size()) {
            e.streams.emplace_back(tmp.begin(), tmp.begin() + n);
            e.stored_bytes += 2 + n;
        } else {
            e.streams.emplace_back();
            e.stored_bytes += 2 + b.size();
        }
    }
    return e;
}

Encoded encode_normal(const Corpus& c) {
    Encoded e;
    qpx::codec::NormalCompressor nc;
    Bytes tmp(kBlock + 298);
    Bytes check(kBlock + 300);
    for (std::size_t k = 0; k < c.blocks; ++k) {
        const auto b = c.block(k);
        const std::size_t n = nc.compress(b, tmp);
        if (n < b.size()) {
            e.streams.emplace_back(tmp.begin(), tmp.begin() + n);
            e.stored_bytes += 2 + n;
            // Every block of the image must come back.
            if (qpx::codec::normal_expand(e.streams.back(), check) != static_cast<int>(b.size()) ||
                std::memcmp(check.data(), b.data(), b.size()) != 0) {
                std::cerr << "codec_bench: round trip failed at block " << k << "\n";
                std::exit(1);
            }
        } else {
            e.streams.emplace_back();
            e.stored_bytes += 2 + b.size();
        }
    }
    return e;
}

Corpus& corpus() {
    static Corpus c = [] {
        Corpus c;
        if (const char* env = std::getenv("QPX_BENCH_ISO"); env != nullptr && *env != '\0') {
            c.iso = env;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("qpx-codec-bench-" + std::to_string(::getpid()));
            fs::create_directories(dir);
            c.iso = dir / "bench.iso";
            c.made = true;
            std::string cmd = "xorriso -as mkisofs -quiet -R -J -graft-points -o '" + c.iso.string() + "'";
            for (const char* g : {"doc=/usr/share/doc", "python3=/usr/lib/python3",
                                  "gcc/cc1=/usr/lib/gcc/x86_64-linux-gnu/12/cc1",
                                  "gcc/cc1plus=/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus"}) {
                const std::string src = std::strchr(g, '=') + 1;
                if (fs::exists(src)) cmd += std::string(" '") + g + "'";
            }
            cmd += " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0 || !fs::exists(c.iso)) {
                std::cerr << "codec_bench: xorriso failed: " << cmd << "\n";
                std::exit(1);
            }
        }
        c.image = read_all(c.iso);
        c.blocks = (c.image.size() + kBlock - 1) / kBlock;
        std::cerr << "codec_bench: image " << c.iso << ", " << c.image.size() / 1e6 << " MB, " << c.blocks
                  << " blocks; encoding...\n";
        c.normal = encode_normal(c);
        c.zlib9 = encode_zlib(c, 9);
        c.zlib6 = encode_zlib(c, 6);
        for (std::size_t k = 0; k < c.blocks; ++k) {
            if (!c.normal.streams[k].empty() && !c.zlib6.streams[k].empty()) c.both.push_back(k);
        }
        return c;
    }();
    return c;
}

void size_counters(benchmark::State& state) {
    const Corpus& c = corpus();
    const double raw = static_cast<double>(c.image.size());
    const double z6 = static_cast<double>(c.zlib6.stored_bytes);
    state.counters["image_MB"] = raw / 1e6;
    state.counters["normal_vs_zlib6"] = static_cast<double>(c.normal.stored_bytes) / z6;
    state.counters["zlib9_vs_zlib6"] = static_cast<double>(c.zlib9.stored_bytes) / z6;
    state.counters["normal_vs_image"] = static_cast<double>(c.normal.stored_bytes) / raw;
    state.counters["zlib9_vs_image"] = static_cast<double>(c.zlib9.stored_bytes) / raw;
    state.counters["zlib6_vs_image"] = z6 / raw;
    state.counters["both_compressed_blocks"] = static_cast<double>(c.both.size()) / static_cast<double>(c.blocks);
}

// ---- decode -----------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
    const Corpus& c = corpus();
    Bytes out(kBlock);
    for (auto _ : state) {
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const auto b = c.block(k);
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.image.size()));
}

void BM_NormalDecode(benchmark::State& state) {
    const Corpus& c = corpus();
    Bytes out(kBlock + 300);
    for (auto _ : state) {
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const Bytes& s = c.normal.streams[k];
            if (s.empty()) {
                const auto b = c.block(k);
                std::memcpy(out.data(), b.data(), b.size());
            } else if (qpx::codec::normal_expand(s, out) < 0) {
                state.SkipWithError("decode failed");
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.image.size()));
    size_counters(state);
}

// zlib streams decoded as the library decodes them (qpx::codec::zlib_uncompress:
// libdeflate first).
void zlib_decode(benchmark::State& state, const Encoded& e) {
    const Corpus& c = corpus();
    Bytes out(kBlock);
    for (auto _ : state) {
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const Bytes& s = e.streams[k];
            if (s.empty()) {
                const auto b = c.block(k);
                std::memcpy(out.data(), b.data(), b.size());
            } else {
                std::size_t n = out.size();
                if (qpx::codec::zlib_uncompress(out.data(), &n, s.data(), s.size()) != Z_OK) {
                    state.SkipWithError("inflate failed");
                }
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.image.size()));
}
void BM_ZlibLevel6DecodeViaLibdeflate(benchmark::State& state) { zlib_decode(state, corpus().zlib6); }
void BM_ZlibLevel9DecodeViaLibdeflate(benchmark::State& state) { zlib_decode(state, corpus().zlib9); }

void BM_NormalDecodeCompressed(benchmark::State& state) {
    const Corpus& c = corpus();
    Bytes out(kBlock + 300);
    std::size_t bytes = 0;
    for (std::size_t k : c.both) bytes += c.block(k).size();
    for (auto _ : state) {
        for (std::size_t k : c.both) {
            if (qpx::codec::normal_expand(c.normal.streams[k], out) < 0) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ZlibLevel6DecodeViaLibdeflateCompressed(benchmark::State& state) {
    const Corpus& c = corpus();
    Bytes out(kBlock);
    std::size_t bytes = 0;
    for (std::size_t k : c.both) bytes += c.block(k).size();
    for (auto _ : state) {
        for (std::size_t k : c.both) {
            const Bytes& s = c.zlib6.streams[k];
            std::size_t n = out.size();
            if (qpx::codec::zlib_uncompress(out.data(), &n, s.data(), s.size()) != Z_OK) {
                state.SkipWithError("inflate failed");
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---- encode -----------------------------------------------------------------

void BM_NormalEncode(benchmark::State& state) {
    const Corpus& c = corpus();
    qpx::codec::NormalCompressor nc;
    Bytes out(kBlock + 298);
    for (auto _ : state) {
        for (std::size_t k = 0; k < c.blocks; ++k) {
            benchmark::DoNotOptimize(nc.compress(c.block(k), out));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.image.size()));
    size_counters(state);
}

void zlib_encode(benchmark::State& state, int level) {
    const Corpus& c = corpus();
    Bytes out(compressBound(kBlock));
    for (auto _ : state) {
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const auto b = c.block(k);
            std::size_t n = out.size();
            benchmark::DoNotOptimize(qpx::codec::zlib_compress(out.data(), &n, b.data(), b.size(), level));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.image.size()));
}
void BM_ZlibLevel6Encode(benchmark::State& state) { zlib_encode(state, 6); }
void BM_ZlibLevel9Encode(benchmark::State& state) { zlib_encode(state, 9); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NormalDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibLevel6DecodeViaLibdeflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibLevel9DecodeViaLibdeflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NormalDecodeCompressed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibLevel6DecodeViaLibdeflateCompressed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NormalEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibLevel6Encode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibLevel9Encode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output as usual; remembers each benchmark's throughput so that the
// ratios can be printed after the run.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates_[r.run_name.function_name] = it->second.value;
        }
    }

    // "a vs b: A vs B MB/s = ratio", when both ran.
    void print_ratio(const char* what, const std::string& a, const std::string& b) const {
        const auto x = rates_.find(a), y = rates_.find(b);
        if (x == rates_.end() || y == rates_.end() || y->second <= 0) return;
        std::printf("%-58s %8.1f vs %8.1f MB/s = %.2fx\n", what, x->second / 1e6, y->second / 1e6,
                    x->second / y->second);
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios in this run (throughput of uncompressed bytes):\n");
    reporter.print_ratio("normal decode vs zlib level 6 via libdeflate, same blocks:", "BM_NormalDecodeCompressed",
                         "BM_ZlibLevel6DecodeViaLibdeflateCompressed");
    reporter.print_ratio("normal decode vs zlib level 6 via libdeflate, all blocks:", "BM_NormalDecode",
                         "BM_ZlibLevel6DecodeViaLibdeflate");
    reporter.print_ratio("normal encode vs zlib level 6 encode:", "BM_NormalEncode", "BM_ZlibLevel6Encode");
    benchmark::Shutdown();
    return 0;
}
