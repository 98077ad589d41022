// The kernel keeps what was read of data.iso for as long as the disc stays:
// a second read is served from memory, but never once the disc changed, not
// even to a file that stays open across the change, and not when the next
// disc has the very same size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "mounted_view.h"
#include "qpxdrv.h"
#include "support/iso_fixture.h"

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An ISO whose one file holds bytes of `seed`: discs of different seeds
// differ in content but not in size.
fs::path seeded_iso(const fs::path& dir, int seed) {
    const fs::path tree = dir / ("tree" + std::to_string(seed));
    fs::create_directories(tree);
    write_incompressible_file(tree / "CONTENT.BIN", 3 * 1024 * 1024, static_cast<std::uint64_t>(seed));
    const fs::path iso = dir / ("disc" + std::to_string(seed) + ".iso");
    make_iso_image(tree, iso);
    return iso;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    return run_command("cmp '" + a.string() + "' '" + b.string() + "'") == 0;
}

// pread of the whole file through `fd`; -1 and errno on failure.
ssize_t read_all(int fd, std::vector<std::uint8_t>& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
        if (n <= 0) return n;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

TEST(PageCache, ADiscOfTheSameSizeNeverShowsTheLastDiscsBytes) {
    MountedView view;
    if (!view.ready()) GTEST_SKIP() << view.error();
    TempDir dir("fuse-cache");
    const fs::path first = seeded_iso(dir.path(), 1);
    const fs::path second = seeded_iso(dir.path(), 2);
    ASSERT_EQ(fs::file_size(first), fs::file_size(second));
    ASSERT_FALSE(same_bytes(first, second));
    const fs::path data = view.file(0, "data.iso");

    ASSERT_NE(QPXInsert(0, make_container(first, dir / "first.qim").c_str()), 0);
    const int fd = ::open(data.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno) << view.logs();
    std::vector<std::uint8_t> bytes(fs::file_size(first));
    ASSERT_EQ(read_all(fd, bytes), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(bytes, file_bytes(first));
    // Read again, now from the cache, by this file and by another.
    ASSERT_EQ(read_all(fd, bytes), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(bytes, file_bytes(first));
    EXPECT_TRUE(same_bytes(first, data)) << view.logs();

    // Straight to the next disc, without an empty drive between.
    ASSERT_NE(QPXInsert(0, make_container(second, dir / "second.qim", 1).c_str()), 0);
    EXPECT_TRUE(same_bytes(second, data)) << view.logs();
    // The file still open on the first disc reads none of it, cached or not.
    EXPECT_EQ(::pread(fd, bytes.data(), 4096, 0), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    EXPECT_TRUE(same_bytes(second, data)) << view.logs();
}

TEST(PageCache, AFileLeftOpenStopsAnsweringFromMemorySoonAfterAnEject) {
    MountedView view;
    if (!view.ready()) GTEST_SKIP() << view.error();
    TempDir dir("fuse-cache-eject");
    const fs::path iso = seeded_iso(dir.path(), 3);
    ASSERT_NE(QPXInsert(0, make_container(iso, dir / "disc.qim").c_str()), 0);
    const int fd = ::open(view.file(0, "data.iso").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno) << view.logs();
    std::vector<std::uint8_t> bytes(fs::file_size(iso));
    ASSERT_EQ(read_all(fd, bytes), static_cast<ssize_t>(bytes.size()));

    // Nothing but this file asks the view after the eject: the view notices
    // the empty drive by itself and drops the pages.
    ASSERT_NE(QPXEject(0), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ssize_t got = 0;
    while ((got = ::pread(fd, bytes.data(), 4096, 0)) >= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, ENOMEDIUM);
    ::close(fd);
}

// A large xorriso ISO through two drives read at the same time, then again
// from the cache: every read equals the ISO byte for byte.
TEST(PageCache, LargeDiscsReadAtOnceAndAgainEqualTheIso) {
    MountedView view(2);
    if (!view.ready()) GTEST_SKIP() << view.error();
    TempDir dir("fuse-cache-large");
    const fs::path& iso = shared_iso_image();
    ASSERT_NE(QPXInsert(0, make_container(iso, dir / "plain.qim", 0).c_str()), 0);
    ASSERT_NE(QPXInsert(1, make_container(iso, dir / "normal.qim", 1).c_str()), 0);
    const std::string both = "cmp '" + iso.string() + "' '" + view.file(0, "data.iso").string() + "' & a=$!; cmp '" +
                             iso.string() + "' '" + view.file(1, "data.iso").string() +
                             "' & b=$!; wait $a; first=$?; wait $b; [ $first -eq 0 ] && [ $? -eq 0 ]";
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(run_command(both), 0) << "pass " << pass << view.logs();
}

}  // namespace
}  // namespace qpx::testing
