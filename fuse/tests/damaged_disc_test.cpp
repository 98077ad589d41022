// Containers damaged after they were made, read through the mounted view:
// the sectors the drive cannot read fail with EIO, so cp fails instead of
// writing a shorter data.iso or an image.bin with zeros where data was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <functional>

#include "bytes/byte_order.h"
#include "mounted_view.h"
#include "qpxdrv.h"
#include "support/cue_bin_fixture.h"

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kHeaderBlock = 512;  // the block index of types 1 and 6 follows it
constexpr std::uint32_t kUnusedEntry = 0xFFFFFFFF;

void cut_short(const fs::path& container, std::uint64_t bytes) {
    fs::resize_file(container, fs::file_size(container) - bytes);
}

// Marks the index entry that ends the last block unused: that block no
// longer has a place in the file.
void break_last_index_entry(const fs::path& container) {
    std::fstream file(container, std::ios::in | std::ios::out | std::ios::binary);
    std::array<std::uint8_t, 4> field{};
    file.seekg(static_cast<std::streamoff>(kHeaderBlock));
    file.read(reinterpret_cast<char*>(field.data()), field.size());
    const std::uint32_t first_block = bytes::load_le32(field, 0);
    const std::uint64_t entries = (first_block - kHeaderBlock) / 4;
    ASSERT_GE(entries, 2u);
    bytes::store_le32(field, 0, kUnusedEntry);
    file.seekp(static_cast<std::streamoff>(kHeaderBlock + (entries - 1) * 4));
    file.write(reinterpret_cast<const char*>(field.data()), field.size());
    ASSERT_TRUE(file.good());
}

struct Damage {
    const char* name;
    int type;
    std::function<void(const fs::path&)> apply;
};

TEST(DamagedDisc, UnreadableSectorsFailTheCopy) {
    MountedView view;
    if (!view.ready()) GTEST_SKIP() << view.error();
    TempDir dir("fuse-damage");
    const fs::path iso = make_small_iso(dir.path());
    const std::uint64_t iso_size = fs::file_size(iso);

    const Damage cases[] = {
        {"plain, cut short", 0, [](const fs::path& c) { cut_short(c, 10 * 2048); }},
        {"normal blocks, cut short", 1, [](const fs::path& c) { cut_short(c, 100); }},
        {"normal blocks, broken index", 1, break_last_index_entry},
    };
    int made = 0;
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        const fs::path container = make_container(iso, dir / ("disc" + std::to_string(++made) + ".qim"), damage.type);
        damage.apply(container);
        ASSERT_NE(QPXInsert(0, container.c_str()), 0);

        // data.iso is as long as the data track, the damaged end included.
        struct stat st {};
        ASSERT_EQ(::stat(view.file(0, "data.iso").c_str(), &st), 0) << view.logs();
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), iso_size) << view.logs();
        for (const char* name : {"data.iso", "image.bin"}) {
            const fs::path copy = dir / ("copy-" + std::string(name));
            std::string output;
            EXPECT_NE(run_command("cp '" + view.file(0, name).string() + "' '" + copy.string() + "' 2>&1", &output), 0)
                << name << " copied without an error\n" << view.logs();
            EXPECT_NE(output.find("Input/output error"), std::string::npos) << name << ": " << output;
        }
    }
}

}  // namespace
}  // namespace qpx::testing
