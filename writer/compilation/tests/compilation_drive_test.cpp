// Compilations served by an emulated drive of a running qpxmport: the data
// track copied with qpxread is a standard image of the source folder, and a
// mixed compilation shows its tracks in the TOC and plays sox's samples.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "compilation_fixtures.h"
#include "qpx/compilation_writer/compilation_build.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "support/port_host_process.h"

namespace qpx::compilation_writer::testing {
namespace {

using namespace std::chrono_literals;
using qpx::testing::configure_port_host;
using qpx::testing::PortHostProcess;
using qpx::testing::program_path;
using qpx::testing::run_command;
using qpx::testing::ScopedMachineRoot;
using qpx::testing::TempDir;

// The top byte is widened to uint32 before its shift, so 0x80 and above do not land in int's sign
// bit; the lower bytes fit in int after promotion.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// A port host with one drive holding `container`; the drive's letter.
class DriveWith {
public:
    // Starts a port host set up for one drive, takes the first drive letter, clears the container
    // list and puts container into drive 0. Each failed step throws, most with the host's log.
    explicit DriveWith(const fs::path& container) {
        configure_port_host(1);
        host_ = std::make_unique<PortHostProcess>();
        if (!host_->wait_ready()) throw std::runtime_error("qpxmport did not start: " + host_->log());
        char letters[32] = {};
        if (QPXGetDriveLetters(letters, 2) == -1) throw std::runtime_error("no drives");
        letter_ = letters[0];
        if (QPXSetContainerFiles(";") != 0) throw std::runtime_error("cannot clear the drive list");
        if (QPXInsert(0, container.c_str()) == 0) throw std::runtime_error("insert failed: " + host_->log());
    }
    char letter() const { return letter_; }
    std::string log() const { return host_->log(); }

private:
    std::unique_ptr<PortHostProcess> host_;
    char letter_ = 0;
};

TEST(CompilationDrive, DataTrackReadThroughTheDriveIsTheSourceFolder) {
    ScopedMachineRoot machine;
    TempDir dir("comp-drive");
    const fs::path src = dir / "src";
    make_source_tree(src);
    auto root = compilation_of(src);
    const fs::path qim = dir / "tree.qim";
    BuildState state;
    build_compilation(*root, {"Drive test", 1}, qim, state);
    export_data_track(qim, dir / "exported.iso");

    DriveWith drive(qim);
    const fs::path copy = dir / "copy.iso";
    std::string log;
    // The image copied through the emulated drive must match the exported data track byte for
    // byte.
    ASSERT_EQ(run_command(quoted(program_path("qpxread")) + " " + std::string(1, drive.letter()) + " -o " +
                              quoted(copy) + " 2>&1",
                          &log),
              0)
        << log << drive.log();
    EXPECT_TRUE(bytes_of(copy) == bytes_of(dir / "exported.iso"));
    ASSERT_EQ(run_command("LC_ALL=C.UTF-8 osirrox -indev " + quoted(copy) + " -extract / " + quoted(dir / "out") + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(run_command("diff -r --no-dereference " + quoted(src) + " " + quoted(dir / "out")), 0);
    std::string listing;
    ASSERT_EQ(run_command("LC_ALL=C.UTF-8 bsdtar tf " + quoted(copy), &listing), 0);
    EXPECT_NE(listing.find("eins/zwei/drei/tief.bin"), std::string::npos) << listing;
}

TEST(CompilationDrive, MixedCompilationShowsItsTracksAndPlaysTheWaveSamples) {
    ScopedMachineRoot machine;
    TempDir dir("comp-mixed");
    const fs::path src = dir / "src";
    fs::create_directories(src);
    write_bytes(src / "daten.bin", 200000, 3);
    std::vector<fs::path> waves;
    std::vector<std::vector<std::uint8_t>> pcm;
    const char* lengths[] = {"1.5", "0.7", "2.013"};  // the last ends inside a sector
    for (int i = 0; i < 3; ++i) {
        waves.push_back(dir / ("Titel " + std::to_string(i + 1) + ".wav"));
        const fs::path raw = dir / ("t" + std::to_string(i) + ".pcm");
        ASSERT_EQ(run_command("sox -n -r 44100 -b 16 -c 2 " + quoted(waves.back()) + " synth " + lengths[i] +
                              " sine " + std::to_string(300 + 200 * i) + " >/dev/null 2>&1"), 0);
        // Raw little-endian signed 16-bit samples, the bytes the audio sectors are compared with.
        ASSERT_EQ(run_command("sox " + quoted(waves.back()) + " -t raw -e signed -b 16 -L " + quoted(raw)), 0);
        pcm.push_back(bytes_of(raw));
    }
    const fs::path out = dir / "disc";
    fs::create_directories(out);
    auto root = compilation_of(src, waves);
    BuildState state;
    build_compilation(*root, {"Mixed", 0}, out / "mixed.qim", state);
    export_data_track(out / "mixed.qim", dir / "data.iso");
    const auto image_sectors = static_cast<std::uint32_t>(fs::file_size(dir / "data.iso") / 2048);

    DriveWith drive(out / "mixed.qim");
    std::uint16_t count = 0;
    std::array<std::uint8_t, QPX_TOC_SUMMARY_SIZE> summary{};
    std::vector<std::uint8_t> records(QPX_TRACK_TABLE_SIZE);
    int toc = 0;
    // The TOC may not be ready right after insertion, so it is polled every 50 ms for up to 20 s
    // until the call returns 1.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        if ((toc = QPXGetTOCInfo(drive.letter(), &count, summary.data(), records.data())) == 1) break;
    ASSERT_EQ(toc, 1) << drive.log();
    // Four tracks: the data track and three audio tracks, numbered 1 to 4.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(summary[0], 1);
    EXPECT_EQ(summary[1], 4);
    // Track 1 the data track from 0; each audio track one sector after the previous end.
    std::uint32_t expected_start = 0;
    for (int t = 0; t < 4; ++t) {
        // Each record holds its start as a little-endian 32-bit value at offset 0 and its control
        // at offset 8. Bit 0x40 must be set on track 1 only.
        const std::uint8_t* record = records.data() + t * QPX_TRACK_NODE_SIZE;
        EXPECT_EQ(le32(record), expected_start) << "track " << t + 1;
        EXPECT_EQ(record[8] & 0x40, t == 0 ? 0x40 : 0) << "track " << t + 1;
        // For example, the 1.5 s wave is 66,150 frames, or 264,600 bytes, which is 112.5 sectors
        // rounded up to 113.
        const std::uint32_t length = t == 0 ? image_sectors : static_cast<std::uint32_t>((pcm[t - 1].size() + 2351) / 2352);
        expected_start += length + 1;
    }
    // The lead-out comes one sector after the last track's end.
    EXPECT_EQ(le32(summary.data() + 2), expected_start);

    // The first audio track starts one sector past the data track's length.
    std::uint32_t start = image_sectors + 1;
    for (int k = 0; k < 3; ++k) {
        const auto sectors = static_cast<std::uint32_t>((pcm[k].size() + 2351) / 2352);
        std::vector<std::uint8_t> read(std::size_t{sectors} * 2352);
        ASSERT_EQ(QPXReadSectorsFromCD(drive.letter(), start, sectors, read.data(), 2), 1) << "track " << k + 2;
        auto expected = pcm[k];
        // The last sector's unused part must read as zeros.
        expected.resize(read.size(), 0);
        EXPECT_TRUE(read == expected) << "track " << k + 2;
        start += sectors + 1;
    }
    std::vector<std::uint8_t> user(2048 * 32);
    // Reads 32 sectors of 2,048 bytes starting at sector 16, where the volume descriptors begin,
    // and compares them with the same bytes of the exported image.
    ASSERT_EQ(QPXReadSectorsFromCD(drive.letter(), 16, 32, user.data(), 1), 1);
    const auto iso = bytes_of(dir / "data.iso");
    EXPECT_TRUE(std::equal(user.begin(), user.end(), iso.begin() + 16 * 2048));
}

}  // namespace
}  // namespace qpx::compilation_writer::testing
