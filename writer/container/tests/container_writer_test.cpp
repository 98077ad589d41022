// The container writer: block index reservation, all-or-nothing files, plans
// it refuses, and the qpx-mkcontainer program on an ISO made by genisoimage.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "qpx/container/byte_order.h"
#include "qpx/container/container.h"
#include "qpx/container/errors.h"
#include "qpx/container/file_io.h"
#include "qpx/container_writer/container_writer.h"
#include "support/cue_bin_fixture.h"
#include "support/iso_fixture.h"
#include "support/temp_dir.h"

namespace qpx::container_writer {
namespace {

namespace fs = std::filesystem;
using namespace qpx::container;

// Each four-byte word of sector s holds s * 1000 plus its byte offset, little-endian, so a sector
// read back shows both which sector it is and where in it: sector 55 at offset 4 holds 55004. The
// size is computed in std::size_t so that count * 2048 cannot overflow 32 bits.
std::vector<std::uint8_t> counting_sectors(std::uint32_t count) {
    std::vector<std::uint8_t> out(count * std::size_t{2048});
    for (std::uint32_t s = 0; s < count; ++s)
        for (std::size_t b = 0; b < 2048; b += 4) store_le32(out, s * 2048 + b, s * 1000 + static_cast<std::uint32_t>(b));
    return out;
}

// Reads exactly n bytes at offset and throws when the file cannot be opened or ends sooner, so a
// short container fails the test instead of yielding zeros.
std::vector<std::uint8_t> file_bytes(const fs::path& path, std::uint64_t offset, std::size_t n) {
    std::error_code ec;
    FileHandle f = open_for_reading(path, ec);
    std::vector<std::uint8_t> out(n);
    if (!f.is_open() || pread_full(f.get(), out, offset, ec) != n) throw std::runtime_error("short file");
    return out;
}

// A source that fails after a number of sectors, as a failing disc would.
class FailingSource final : public SectorSource {
public:
    // Passes reads through to inner_ until a read would reach sector fail_at_ or beyond. With
    // fail_at_ 70, sectors 0 to 69 read fine and any request touching 70 throws.
    FailingSource(const SectorSource& inner, std::uint32_t fail_at) : inner_(inner), fail_at_(fail_at) {}
    std::size_t sector_bytes() const override { return inner_.sector_bytes(); }
    std::uint32_t sector_count() const override { return inner_.sector_count(); }
    void read(std::uint32_t first, std::span<std::uint8_t> out) const override {
        // A range that ends exactly at fail_at_ still passes: first 64 with 6 sectors gives 70,
        // which is not more than 70.
        if (first + out.size() / sector_bytes() > fail_at_) throw std::runtime_error("unreadable sector");
        inner_.read(first, out);
    }

private:
    const SectorSource& inner_;
    std::uint32_t fail_at_;
};

class ContainerWriter : public ::testing::Test {
protected:
    // Several tests count the entries of this directory, so any temporary file the writer leaves
    // behind shows up as a failure.
    qpx::testing::TempDir dir_{"writer"};
};

TEST_F(ContainerWriter, IndexIsRewrittenAndSpareEntriesStayUnused) {
    // Blocks start at sector 16 and hold 16 sectors, so the 40 stored sectors make blocks of 16,
    // 16 and 8. The index at byte 512 therefore has 3 block starts, 1 end and 5 spares, which
    // gives 9 four-byte entries.
    MemorySectorSource source(counting_sectors(16 + 40), 2048);  // 40 stored sectors: 3 blocks
    ContainerPlan plan;
    plan.type = ContainerType::normal_blocks;
    plan.sectors = &source;
    plan.spare_index_entries = 5;
    write_container(plan, dir_ / "c.qim");

    const auto index = file_bytes(dir_ / "c.qim", 512, 9 * 4);
    // The first block begins right after the reserved index, at 512 + 36 = 548.
    EXPECT_EQ(load_le32(index, 0), 512u + 9 * 4);
    // Entries 0 to 3 rise strictly, so none of the three blocks is empty. Entry 3, the end of the
    // last block, equals the file size.
    for (int k = 1; k <= 3; ++k) EXPECT_GT(load_le32(index, k * 4), load_le32(index, (k - 1) * 4)) << k;
    EXPECT_EQ(load_le32(index, 3 * 4), fs::file_size(dir_ / "c.qim"));
    // The five spare entries stay at all ones.
    for (int k = 4; k < 9; ++k) EXPECT_EQ(load_le32(index, k * 4), 0xFFFFFFFFu) << k;

    std::shared_ptr<const Container> c;
    ASSERT_FALSE(Container::open(dir_ / "c.qim", c));
    BlockCache cache;
    std::array<std::uint8_t, 2048> out{};
    // read_sector returns an error_code that is false on success. Sector 55 is the last one the
    // source holds.
    ASSERT_FALSE(c->read_sector(55, out, cache));
    EXPECT_EQ(load_le32(out, 4), 55u * 1000 + 4);
    // Sector 56 lies past the end of the source and reports a medium error rather than data.
    EXPECT_EQ(c->read_sector(56, out, cache), Errc::medium_error);
}

// For both types, a source that fails at sector 70 of 100 leaves no file where there was none.
// Where a complete container already existed, it stays at its old size.
TEST_F(ContainerWriter, FailedWriteLeavesNoFileAndKeepsTheOldOne) {
    MemorySectorSource good(counting_sectors(100), 2048);
    FailingSource failing(good, 70);
    for (ContainerType type : {ContainerType::plain, ContainerType::maximal_blocks}) {
        // Each type gets its own file name from its numeric value, so two containers remain at the
        // end.
        const fs::path target = dir_ / ("t" + std::to_string(int(type)) + ".qim");
        ContainerPlan plan;
        plan.type = type;
        plan.sectors = &failing;
        EXPECT_THROW(write_container(plan, target), std::runtime_error);
        EXPECT_FALSE(fs::exists(target));

        plan.sectors = &good;
        write_container(plan, target);
        const auto size = fs::file_size(target);
        plan.sectors = &failing;
        EXPECT_THROW(write_container(plan, target), std::runtime_error);
        EXPECT_EQ(fs::file_size(target), size) << "the complete container stays";
    }
    // Only the two finished containers may remain; a stray temporary file would raise the count or
    // carry another extension.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        ++entries;
        EXPECT_EQ(e.path().extension(), ".qim") << e.path();
    }
    EXPECT_EQ(entries, 2u) << "no temporary files left";
}

// Every case must throw std::invalid_argument before any file appears at the target.
TEST_F(ContainerWriter, RefusesPlansItCannotLayOut) {
    MemorySectorSource user(counting_sectors(40), 2048);
    RawSectorAdapter raw(user, 0, 1);
    struct Case {
        const char* what;
        ContainerPlan plan;
    };
    std::vector<Case> cases;
    {
        ContainerPlan p;
        p.type = ContainerType::track_table;
        p.disc_format = disc_format::cdi_bridge;
        p.tracks.push_back(data_track(0, 40, Storage::normal, raw));
        cases.push_back({"compressed raw sectors", p});
    }
    {
        ContainerPlan p;
        p.type = ContainerType::track_table;
        p.tracks.push_back(data_track(0, 40, Storage::plain, raw));
        cases.push_back({"raw sectors where 2,048 are counted", p});
    }
    {
        ContainerPlan p;
        p.type = ContainerType::track_table;
        p.tracks.push_back(audio_track(0, 40, "../Track 01.wav"));
        cases.push_back({"wave name outside the folder", p});
    }
    {
        ContainerPlan p;
        p.disc_format = disc_format::korrektur1;
        p.sectors = &user;
        // The source has 40 sectors, so a defect at sector 400 lies outside what the container
        // covers.
        p.defective_sectors = {400};
        cases.push_back({"defect beyond the map", p});
    }
    {
        ContainerPlan p;
        // ContainerType{4} is the value these cases treat as unknown. The program test below
        // refuses --type 4 as well, with exit status 2.
        p.type = ContainerType{4};
        p.sectors = &user;
        cases.push_back({"unknown type", p});
    }
    for (const Case& c : cases) {
        EXPECT_THROW(write_container(c.plan, dir_ / "x.qim"), std::invalid_argument) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "x.qim")) << c.what;
    }
}

// Every sector from 16 to the end of the ISO must read back identically through the container that
// each set of options produces.
TEST_F(ContainerWriter, MkcontainerMakesReadableContainersFromAnIso) {
    // A small tree of real files and one incompressible file, made into an
    // ISO by genisoimage / xorriso.
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "doc");
    int copied = 0;
    for (const auto& e : fs::directory_iterator("/usr/share/doc")) {
        const fs::path copyright = e.path() / "copyright";
        std::error_code ec;
        if (copied < 40 && fs::is_regular_file(copyright, ec) &&
            fs::copy_file(copyright, tree / "doc" / (e.path().filename().string() + ".txt"), ec))
            ++copied;
    }
    qpx::testing::write_incompressible_file(tree / "noise.bin", 300 * 1024, 5);
    const fs::path iso = dir_ / "small.iso";
    qpx::testing::make_iso_image(tree, iso);
    FileSectorSource image(iso, 2048);

    const fs::path program = qpx::testing::program_path("qpx-mkcontainer");
    struct Case {
        const char* args;
        bool raw_track;
    };
    // The last case marks sector 20 as defective; the third asks for a track that can be read raw.
    for (const Case& c : {Case{"--type 1", false}, Case{"--type 6", false}, Case{"--type 5 --storage 3", true},
                          Case{"--type 5 --storage 5 --defect 20", false}}) {
        const fs::path out = dir_ / "made.qim";
        ASSERT_EQ(qpx::testing::run_command(program.string() + " " + c.args + " --description Demo '" +
                                            iso.string() + "' '" + out.string() + "'"),
                  0)
            << c.args;
        std::shared_ptr<const Container> container;
        ASSERT_FALSE(Container::open(out, container)) << c.args;
        EXPECT_EQ(container->header().description_text(), "Demo");
        BlockCache cache;
        std::array<std::uint8_t, 2048> got{};
        std::vector<std::uint8_t> want(2048);
        // Sectors below 16 are not compared: as in the index test, stored data begins at sector
        // 16.
        for (std::uint32_t s = 16; s < image.sector_count(); ++s) {
            image.read(s, want);
            const std::error_code ec = container->read_sector(s, got, cache);
            // Where the container carries a defect map, sector 20 reports defective_sector instead
            // of data.
            if (s == 20 && container->has_defect_map()) {
                EXPECT_EQ(ec, Errc::defective_sector);
                continue;
            }
            ASSERT_FALSE(ec) << c.args << " sector " << s;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << c.args << " sector " << s;
        }
        if (c.raw_track) {
            std::array<std::uint8_t, 2352> raw{};
            ASSERT_FALSE(container->read_raw_sector(16, raw, cache));
            // Byte 15 of a raw CD sector header is the mode, and bytes 12 to 14 give its address.
            // That address is sector 16 plus the 150-sector offset: 166 = 2 * 75 + 16 frames,
            // hence 00:02:16.
            EXPECT_EQ(raw[15], 1);
            EXPECT_EQ(raw[12], 0x00);  // 00:02:16 in BCD
            EXPECT_EQ(raw[13], 0x02);
            EXPECT_EQ(raw[14], 0x16);
        }
        fs::remove(out);
    }
    // --type 4 exits with status 2, and a missing input file exits with 1 and leaves no output
    // file.
    EXPECT_EQ(qpx::testing::run_command(program.string() + " --type 4 a b 2>/dev/null"), 2);
    EXPECT_EQ(qpx::testing::run_command(program.string() + " '" + (dir_ / "none.iso").string() + "' '" +
                                        (dir_ / "o.qim").string() + "' 2>/dev/null"),
              1);
    EXPECT_FALSE(fs::exists(dir_ / "o.qim"));
}

TEST_F(ContainerWriter, MkcontainerCopiesTheDataTrackOfACueSheet) {
    using qpx::testing::DiscTrackRecipe;
    // The cue sheet describes a data track built from a small ISO, followed by a one-second audio
    // track. Only the data track goes into the container, so its total equals the ISO's size.
    const fs::path iso = qpx::testing::make_small_iso(dir_.path());
    const auto disc = qpx::testing::make_cue_bin_disc(dir_.path(), "disc",
                                                      {DiscTrackRecipe::data(iso), DiscTrackRecipe::audio(1.0, 440)});
    const fs::path program = qpx::testing::program_path("qpx-mkcontainer");
    const fs::path out = dir_ / "cue.qim";
    ASSERT_EQ(qpx::testing::run_command(program.string() + " --type 6 --workers 2 '" + disc.cue.string() + "' '" +
                                        out.string() + "'"),
              0);
    std::shared_ptr<const Container> container;
    ASSERT_FALSE(Container::open(out, container));
    FileSectorSource image(iso, 2048);
    EXPECT_EQ(container->header().total_bytes, image.sector_count() * 2048u) << "the data track only";
    BlockCache cache;
    std::array<std::uint8_t, 2048> got{};
    std::vector<std::uint8_t> want(2048);
    for (std::uint32_t s = 16; s < image.sector_count(); ++s) {
        image.read(s, want);
        ASSERT_FALSE(container->read_sector(s, got, cache)) << s;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << s;
    }

    // A disc whose first track is audio has no data track to copy.
    const auto audio = qpx::testing::make_cue_bin_disc(dir_.path(), "audio", {DiscTrackRecipe::audio(1.0, 440)});
    // The output is captured together with stderr into message, which must explain the refusal.
    std::string message;
    EXPECT_EQ(qpx::testing::run_command(program.string() + " '" + audio.cue.string() + "' '" +
                                            (dir_ / "audio.qim").string() + "' 2>&1",
                                        &message),
              1);
    EXPECT_NE(message.find("not a data track"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir_ / "audio.qim"));
}

}  // namespace
}  // namespace qpx::container_writer
