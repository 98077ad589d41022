// The writing engine's guarantees: output independent of the number of
// compression workers, maximal blocks that zlib itself inflates, tracks whose
// source ends early, the block index written once, checked fsyncs, and wave
// files that replace old ones only with a complete container.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "qpx/container/byte_order.h"
#include "qpx/container/container.h"
#include "qpx/container/errors.h"
#include "qpx/container/file_io.h"
#include "qpx/container_writer/container_writer.h"
#include "support/temp_dir.h"

// fsync as the engine sees it: the test can make the n-th call from now on fail.
namespace {
std::atomic<int> g_fsync_calls_until_failure{-1};
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (g_fsync_calls_until_failure.load() >= 0 && g_fsync_calls_until_failure.fetch_sub(1) == 0) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace qpx::container_writer {
namespace {

namespace fs = std::filesystem;
using namespace qpx::container;

// Sectors of text-like bytes interleaved with runs of random sectors, so
// blocks are compressible, incompressible and mixed.
std::vector<std::uint8_t> mixed_sectors(std::uint32_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> out(count * std::size_t{2048});
    std::mt19937 random(seed);
    const std::string words = "track sector block index container folder wave data ";
    for (std::uint32_t s = 0; s < count; ++s) {
        const bool noise = (s / 24) % 3 == 2;
        for (std::size_t b = 0; b < 2048; ++b)
            out[s * 2048 + b] = noise ? static_cast<std::uint8_t>(random())
                                      : static_cast<std::uint8_t>(words[(b * 7 + s + random() % 3) % words.size()]);
    }
    return out;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A source whose sectors end early, as a disc that cannot be read further.
class EndingSource final : public SectorSource {
public:
    EndingSource(const SectorSource& inner, std::uint32_t readable) : inner_(inner), readable_(readable) {}
    std::size_t sector_bytes() const override { return inner_.sector_bytes(); }
    std::uint32_t sector_count() const override { return inner_.sector_count(); }
    void read(std::uint32_t first, std::span<std::uint8_t> out) const override {
        if (read_some(first, out) * sector_bytes() != out.size()) throw std::runtime_error("unreadable sector");
    }
    std::uint32_t read_some(std::uint32_t first, std::span<std::uint8_t> out) const override {
        const auto wanted = static_cast<std::uint32_t>(out.size() / sector_bytes());
        const std::uint32_t n = first >= readable_ ? 0 : std::min(wanted, readable_ - first);
        if (n > 0) inner_.read(first, out.first(n * sector_bytes()));
        return n;
    }

private:
    const SectorSource& inner_;
    std::uint32_t readable_;
};

std::uint64_t bytes_written_by_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    throw std::runtime_error("no wchar in /proc/self/io");
}

class WriterEngine : public ::testing::Test {
protected:
    void TearDown() override { g_fsync_calls_until_failure = -1; }
    qpx::testing::TempDir dir_{"engine"};
};

TEST_F(WriterEngine, WorkerCountDoesNotChangeTheContainerAndZlibInflatesMaximalBlocks) {
    // 40 blocks and a partial one: more than the pipeline holds in flight.
    MemorySectorSource first(mixed_sectors(16 + 40 * 16 + 5, 1), 2048);
    MemorySectorSource second(mixed_sectors(300, 2), 2048);
    for (Storage storage : {Storage::normal, Storage::maximal}) {
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = disc_format::single_data;
        plan.tracks.push_back(data_track(0, first.sector_count(), storage, first));
        plan.tracks.push_back(data_track(first.sector_count() + 150, first.sector_count() + 150 + 300, storage, second));
        plan.compression_workers = 1;
        write_container(plan, dir_ / "one.qim");
        for (unsigned workers : {2u, 3u, 0u}) {
            plan.compression_workers = workers;
            write_container(plan, dir_ / "many.qim");
            ASSERT_EQ(file_bytes(dir_ / "one.qim"), file_bytes(dir_ / "many.qim"))
                << "storage " << int(storage) << ", " << workers << " workers";
        }
    }

    // The last container is maximal: inflate every block of track 1 with
    // zlib itself and compare it with the source.
    const std::vector<std::uint8_t> file = file_bytes(dir_ / "many.qim");
    const std::uint32_t index_at = load_le32(file, 512 + 9);
    const std::uint32_t blocks = 41;
    int compressed = 0, stored = 0;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint32_t at = load_le32(file, index_at + 4 * k);
        const std::uint32_t end = load_le32(file, index_at + 4 * (k + 1));
        const std::uint16_t head = load_le16(file, at);
        const std::size_t sectors = k + 1 < blocks ? 16 : 5;
        std::vector<std::uint8_t> want(sectors * 2048);
        first.read(16 + k * 16, want);
        std::vector<std::uint8_t> got(32768);
        if (head & 0x8000) {
            ++compressed;
            uLongf len = got.size();
            ASSERT_EQ(uncompress(got.data(), &len, &file[at + 2], head & 0x7FFF), Z_OK) << "block " << k;
            ASSERT_EQ(end - at, 2u + (head & 0x7FFF));
            got.resize(len);
        } else {
            ++stored;
            ASSERT_EQ(std::size_t{head} + 1, want.size());
            got.assign(file.begin() + at + 2, file.begin() + end);
        }
        ASSERT_EQ(got, want) << "block " << k;
    }
    EXPECT_GT(compressed, 0);
    EXPECT_GT(stored, 0) << "random blocks are stored as they are";
}

TEST_F(WriterEngine, TrackEndsWhereItsSourceEnds) {
    MemorySectorSource data(mixed_sectors(200, 3), 2048);
    MemorySectorSource next(mixed_sectors(64, 4), 2048);
    EndingSource ending(data, 90);  // sectors 0..89 readable, the track was planned to 200
    BlockCache cache;
    std::array<std::uint8_t, 2048> got{};
    std::vector<std::uint8_t> want(2048);
    for (Storage storage : {Storage::plain, Storage::normal, Storage::maximal}) {
        SCOPED_TRACE(int(storage));
        // Two data tracks on a one-session data disc: the table must be there
        // whatever the disc format, and track 1 ends at 90.
        ContainerPlan plan;
        plan.type = ContainerType::track_table;
        plan.disc_format = disc_format::single_data;
        plan.tracks.push_back(data_track(0, 200, storage, ending));
        plan.tracks.push_back(data_track(201, 265, storage, next));
        write_container(plan, dir_ / "short.qim");
        std::shared_ptr<const Container> c;
        ASSERT_FALSE(Container::open(dir_ / "short.qim", c));
        EXPECT_EQ(c->track_nodes()[0].end, 90u);
        EXPECT_EQ(c->track_nodes()[1].start, 201u);
        EXPECT_EQ(c->header().total_bytes, (90u + 64u) * 2048);
        ASSERT_FALSE(c->read_sector(89, got, cache));
        data.read(89, want);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        for (std::uint32_t s : {91u, 120u, 199u}) EXPECT_TRUE(c->read_sector(s, got, cache)) << s;
        ASSERT_FALSE(c->read_sector(201, got, cache));
        next.read(0, want);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    }
    // A single-track container ends with its source: total and lead-out follow.
    ContainerPlan single;
    single.type = ContainerType::normal_blocks;
    single.sectors = &ending;
    write_container(single, dir_ / "single.qim");
    std::shared_ptr<const Container> c;
    ASSERT_FALSE(Container::open(dir_ / "single.qim", c));
    EXPECT_EQ(c->header().total_bytes, 90u * 2048);
    EXPECT_EQ(c->header().lead_out, packed_msf(90));
    EXPECT_FALSE(c->read_sector(89, got, cache));
    EXPECT_TRUE(c->read_sector(90, got, cache));
}

TEST_F(WriterEngine, KeepsTheDiscsOwnAddressesOfAMultisessionDisc) {
    MemorySectorSource session1(mixed_sectors(100, 5), 2048);
    MemorySectorSource session2(mixed_sectors(50, 6), 2048);
    ContainerPlan plan;
    plan.type = ContainerType::track_table;
    plan.disc_format = disc_format::multisession;
    plan.tracks.push_back(data_track(0, 100, Storage::normal, session1));
    plan.tracks.push_back(data_track(11500, 11550, Storage::normal, session2));
    write_container(plan, dir_ / "multi.qim");
    std::shared_ptr<const Container> c;
    ASSERT_FALSE(Container::open(dir_ / "multi.qim", c));
    EXPECT_EQ(c->header().tracks[1].address, packed_msf(11500));
    EXPECT_EQ(c->header().lead_out, packed_msf(11550));
    BlockCache cache;
    std::array<std::uint8_t, 2048> got{};
    std::vector<std::uint8_t> want(2048);
    ASSERT_FALSE(c->read_sector(11549, got, cache));
    session2.read(49, want);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
}

TEST_F(WriterEngine, WritesTheBlockIndexOnce) {
    // 1,500 blocks: an index of 6 KB. Rewriting it after every block would
    // write about 9 MB more than the 25 MB file.
    MemorySectorSource source(mixed_sectors(16 + 1500 * 16, 7), 2048);
    ContainerPlan plan;
    plan.type = ContainerType::normal_blocks;
    plan.sectors = &source;
    const std::uint64_t before = bytes_written_by_process();
    write_container(plan, dir_ / "index.qim");
    const std::uint64_t written = bytes_written_by_process() - before;
    const std::uint64_t size = fs::file_size(dir_ / "index.qim");
    EXPECT_GE(written, size);
    EXPECT_LE(written, size + 4096) << "only the container's own bytes, once";
}

TEST_F(WriterEngine, FailedSyncIsAnErrorAndLeavesNoContainer) {
    MemorySectorSource source(mixed_sectors(80, 8), 2048);
    ContainerPlan plan;
    plan.type = ContainerType::plain;
    plan.sectors = &source;
    struct Case {
        const char* what;
        int failing_call;  // 0: the file's fsync, 1: its folder's
        bool old_kept;
    };
    for (const Case& c : {Case{"file", 0, true}, Case{"folder", 1, false}}) {
        const fs::path target = dir_ / "synced.qim";
        g_fsync_calls_until_failure = -1;
        write_container(plan, target);
        g_fsync_calls_until_failure = c.failing_call;
        EXPECT_THROW(write_container(plan, target), std::runtime_error) << c.what;
        g_fsync_calls_until_failure = -1;
        // The old container stays when the new one never got into place; a
        // new one in place that cannot be made durable is not left as good.
        EXPECT_EQ(fs::exists(target), c.old_kept) << c.what;
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            ++entries;
            EXPECT_EQ(e.path(), target) << "left behind: " << e.path();
        }
        EXPECT_EQ(entries, c.old_kept ? 1u : 0u);
        fs::remove(target);
    }
}

TEST_F(WriterEngine, WaveFilesAreReplacedOnlyWithACompleteContainer) {
    const fs::path wave = dir_ / "Track 01.wav";
    const fs::path new_wave = dir_ / "new.wav";
    std::ofstream(wave, std::ios::binary) << "old wave";
    std::ofstream(new_wave, std::ios::binary) << "new wave";
    const std::vector<std::uint8_t> old_bytes = file_bytes(wave);
    MemorySectorSource data(mixed_sectors(100, 9), 2048);
    MemorySectorSource too_few(mixed_sectors(50, 9), 2048);

    // An audio session before a data track whose source fails: the wave file
    // is copied first, yet the old one stays until the container is complete.
    ContainerPlan plan;
    plan.type = ContainerType::track_table;
    plan.disc_format = disc_format::mixed_mode;
    plan.tracks.push_back(audio_track(0, 150, "Track 01.wav", new_wave));
    plan.tracks.push_back(data_track(11400, 11500, Storage::plain, too_few));
    EXPECT_ANY_THROW(write_container(plan, dir_ / "mixed.qim"));
    EXPECT_EQ(file_bytes(wave), old_bytes);
    EXPECT_FALSE(fs::exists(dir_ / "mixed.qim"));

    plan.tracks[1].sectors = &data;
    write_container(plan, dir_ / "mixed.qim");
    EXPECT_EQ(file_bytes(wave), file_bytes(new_wave));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        ++entries;
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
    }
    EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace qpx::container_writer
