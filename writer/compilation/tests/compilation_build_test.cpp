// Compilations built into containers, checked with programs we did not
// write (isoinfo, xorriso, osirrox, bsdtar, blkid, diff) and against the
// container layouts the three header shapes give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "bytes/byte_order.h"
#include "compilation_fixtures.h"
#include "job/job_codec.h"
#include "qpx/compilation/stored_forms.h"
#include "qpx/compilation_writer/compilation_build.h"
#include "qpx/container/header.h"
#include "qpx/container_writer/container_writer.h"

namespace qpx::compilation_writer::testing {
namespace {

using qpx::testing::run_command;
using qpx::testing::TempDir;

// Names outside ASCII pass through the tools only under a UTF-8 locale.
const std::string kUtf8 = "LC_ALL=C.UTF-8 ";

// Appends 2>&1 so the tool's errors appear in the failure message. A nonzero exit is recorded as a
// test failure, but the output is still returned.
std::string output_of(const std::string& command) {
    std::string out;
    const int rc = run_command(command + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

// The container header is the first 512 bytes of the file.
container::Header header_of(const fs::path& file) {
    const auto bytes = bytes_of(file);
    if (bytes.size() < 512) throw std::runtime_error("no header");
    return container::parse_header(std::span<const std::uint8_t, 512>(bytes.data(), 512));
}

// Names of one listing section of isoinfo ("Directory listing of /x/"), per folder.
std::map<std::string, std::vector<std::string>> isoinfo_names(const std::string& listing) {
    // Keys are the folder texts after the listing prefix, such as "/" or "/eins/", and names keep
    // isoinfo's order.
    std::map<std::string, std::vector<std::string>> names;
    std::string folder;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            // 21 is the length of "Directory listing of ".
            folder = line.substr(21);
            continue;
        }
        // "d---------   0    0    0   2048 Dec 13 2026 [     24 02]  NAME "
        const std::size_t bracket = line.find(']');
        // Only entry lines of folders ('d') and files ('-') that carry a bracketed extent count.
        // The name is whatever follows the bracket, with trailing spaces trimmed.
        if (line.size() < 10 || (line[0] != 'd' && line[0] != '-') || bracket == std::string::npos) continue;
        const std::size_t at = line.find_first_not_of(' ', bracket + 1);
        if (at == std::string::npos) continue;
        std::string name = line.substr(at);
        name.erase(name.find_last_not_of(' ') + 1);
        if (name != "." && name != "..") names[folder].push_back(name);
    }
    return names;
}

// A folder's set of names is smaller than its list exactly when a name repeats. An empty map fails
// at once, since it means nothing was parsed.
void expect_unique_per_folder(const std::map<std::string, std::vector<std::string>>& names, const char* which) {
    ASSERT_FALSE(names.empty()) << which;
    for (const auto& [folder, list] : names) {
        std::set<std::string> seen(list.begin(), list.end());
        EXPECT_EQ(seen.size(), list.size()) << which << " names repeat in " << folder;
    }
}

TEST(CompilationBuild, FolderTreeBecomesAStandardImage) {
    TempDir dir("comp-tree");
    const fs::path src = dir / "src";
    make_source_tree(src);
    auto root = compilation_of(src, {}, "Urlaubsfotos 2026 Juli");  // 22 characters
    const fs::path qim = dir / "tree.qim";
    BuildState state;
    // Compression 0, which must give header type 0.
    build_compilation(*root, {"Tree test", 0}, qim, state);

    const container::Header h = header_of(qim);
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(h.disc_format, 0);
    EXPECT_EQ(h.tracks[0].address, 16u);
    EXPECT_EQ(h.tracks[0].control, 0x41);
    // The lead-out is the image's size in sectors, in packed MSF form.
    EXPECT_EQ(h.lead_out, container_writer::packed_msf(h.total_bytes / 2048));
    EXPECT_EQ(h.description_text(), "Tree test");

    const fs::path iso = dir / "tree.iso";
    export_data_track(qim, iso);
    const auto image = bytes_of(iso);
    ASSERT_EQ(image.size(), h.total_bytes);
    // Sector 16 holds the primary volume descriptor, and sector 17 the supplementary descriptor
    // libisofs writes for Joliet.
    const std::span<const std::uint8_t> pvd(image.data() + 16 * 2048, 2048), svd(image.data() + 17 * 2048, 2048);
    // Volume space size in both byte orders, equal to the sectors stored.
    EXPECT_EQ(bytes::load_le32(pvd, 80), image.size() / 2048);
    EXPECT_EQ(bytes::load_be32(pvd, 84), image.size() / 2048);
    // Joliet texts in UCS-2 big-endian, also for names over 15 characters.
    EXPECT_EQ(svd[0], 2);
    // The escape sequence starting "%/" at offset 88 marks Joliet UCS-2 text.
    EXPECT_EQ(svd[88], '%');
    EXPECT_EQ(svd[89], '/');
    const std::string volume = "Urlaubsfotos 2026 Juli";
    // The Joliet volume identifier field holds 32 bytes, or 16 UCS-2 characters. Only the first 16
    // of the 22 characters are checked, each as a zero high byte followed by the ASCII character.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(svd[40 + 2 * i], 0) << i;
        EXPECT_EQ(svd[41 + 2 * i], volume[i]) << i;
    }

    const std::string info = output_of("isoinfo -d -i " + quoted(iso));
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(info.find("Rock Ridge signatures version"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: " + std::to_string(image.size() / 2048)), std::string::npos) << info;
    // Both name trees must be unique per folder, although the source holds names that differ only
    // in case.
    expect_unique_per_folder(isoinfo_names(output_of("isoinfo -l -i " + quoted(iso))), "ISO 9660");
    const auto joliet = isoinfo_names(output_of("isoinfo -l -J -i " + quoted(iso)));
    expect_unique_per_folder(joliet, "Joliet");
    ASSERT_TRUE(joliet.count("/"));
    const auto& top = joliet.at("/");
    // Joliet keeps a 64-character name, 60 'L' plus ".bin", and both case forms of the readme
    // exactly as given.
    for (const std::string& name : {std::string(60, 'L') + ".bin", std::string("README.TXT"), std::string("readme.txt")})
        EXPECT_NE(std::find(top.begin(), top.end(), name), top.end()) << name << "\n"
                                                                     << output_of("isoinfo -l -J -i " + quoted(iso));
    ASSERT_TRUE(joliet.count("/eins/"));
    // Exactly these two entries, in this order.
    EXPECT_EQ(joliet.at("/eins/"), (std::vector<std::string>{"auch leer", "zwei"}));

    // xorriso reads the Rock Ridge tree and prints each path quoted on its own line. The non-ASCII
    // names must come through intact under the UTF-8 locale.
    const std::string found = output_of(kUtf8 + "xorriso -indev " + quoted(iso) + " -find /");
    for (const char* name : {"/eins/zwei/drei/tief.bin", "/big.img", "/Überraschung ñ 日本/größe.txt",
                             "/link-to-readme", "/README.TXT", "/readme.txt", "/eins/auch leer"})
        EXPECT_NE(found.find("'" + std::string(name) + "'\n"), std::string::npos) << name << "\n" << found;
    const std::string links = output_of(kUtf8 + "xorriso -indev " + quoted(iso) + " -find / -type l");
    EXPECT_NE(links.find("'/link-to-readme'"), std::string::npos) << links;

    const fs::path out = dir / "out";
    output_of(kUtf8 + "osirrox -indev " + quoted(iso) + " -extract / " + quoted(out));
    // With --no-dereference, diff compares symlinks as links, so the extracted link must exist
    // with the same target.
    EXPECT_EQ(run_command("diff -r --no-dereference " + quoted(src) + " " + quoted(out)), 0);
    EXPECT_TRUE(fs::is_symlink(out / "link-to-readme"));

    std::set<std::string> listed;
    const std::string tar_listing = output_of(kUtf8 + "bsdtar tf " + quoted(iso));
    {
        std::istringstream in(tar_listing);
        // bsdtar may prefix entries with "./"; the prefix is removed before lookup.
        for (std::string line; std::getline(in, line);) listed.insert(line.rfind("./", 0) == 0 ? line.substr(2) : line);
    }
    for (const char* name : {"eins/zwei/drei/tief.bin", "big.img", "empty.txt", "leer", "link-to-readme",
                             "Überraschung ñ 日本/größe.txt", "README.TXT", "readme.txt"})
        EXPECT_TRUE(listed.count(name)) << name << "\n" << tar_listing;

    const std::string blkid = output_of("blkid -p " + quoted(iso));
    EXPECT_NE(blkid.find("TYPE=\"iso9660\""), std::string::npos) << blkid;
    // No log lines, since no file changed size between scan and build.
    EXPECT_TRUE(state.log_lines().empty());
}

TEST(CompilationBuild, HeaderShapesOfDataAudioAndMixedCompilations) {
    TempDir dir("comp-shapes");
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    write_bytes(src / "one.bin", 300000, 1);
    write_bytes(src / "sub" / "two.bin", 70000, 2);
    std::vector<fs::path> waves;
    for (int i = 0; i < 2; ++i) {
        waves.push_back(dir / ("Lied " + std::to_string(i + 1) + ".wav"));
        ASSERT_EQ(run_command("sox -n -r 44100 -b 16 -c 2 " + quoted(waves.back()) + " synth 1." +
                              std::to_string(i) + " sine 440"), 0);
    }
    // An audio sector holds 588 stereo 16-bit frames, or 2,352 bytes, and counts are rounded up.
    // The 1.0 s wave is 44,100 frames, exactly 75 sectors; the 1.1 s wave is 48,510 frames, 82.5
    // rounded up to 83.
    const std::uint32_t wave_sectors[] = {(44100 + 587) / 588, (48510 + 587) / 588};

    // Each case gives a compression level with the header type and disc format it must produce;
    // mixed and audio-only both expect type 5.
    const struct {
        const char* name;
        bool data;
        bool audio;
        std::int32_t compression;
        std::uint16_t type, disc_format;
    } cases[] = {
        {"plain data", true, false, 0, 0, 0},
        {"normal data", true, false, 1, 1, 0},
        {"maximal data", true, false, 6, 6, 0},
        {"mixed", true, true, 1, 5, 1},
        {"audio only", false, true, 0, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        fs::create_directories(out);
        // An empty path leaves out the data track, and an empty list leaves out the audio tracks.
        auto root = compilation_of(c.data ? src : fs::path(), c.audio ? waves : std::vector<fs::path>{});
        const fs::path qim = out / "disc.qim";
        BuildState state;
        build_compilation(*root, {c.name, c.compression}, qim, state);
        const container::Header h = header_of(qim);
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.disc_format, c.disc_format);
        EXPECT_EQ(h.block_size, 32768u);
        EXPECT_EQ(h.signature_text(), "QIM V1.0");
        EXPECT_EQ(h.first_track, 1);
        // The data track counts as one track and each wave as one more.
        EXPECT_EQ(h.last_track, (c.data ? 1 : 0) + (c.audio ? 2 : 0));

        std::uint32_t image_sectors = 0;
        if (c.data) {
            const fs::path iso = out / "data.iso";
            export_data_track(qim, iso);
            image_sectors = static_cast<std::uint32_t>(fs::file_size(iso) / 2048);
            EXPECT_EQ(run_command(kUtf8 + "osirrox -indev " + quoted(iso) + " -extract / " + quoted(out / "x") + " >/dev/null 2>&1"), 0);
            EXPECT_EQ(run_command("diff -r " + quoted(src) + " " + quoted(out / "x")), 0);
        }
        if (!c.audio) {
            // For data only, the container's total equals the image's sectors exactly.
            EXPECT_EQ(h.total_bytes, image_sectors * 2048);
            continue;
        }
        const auto bytes = bytes_of(qim);
        // The track table follows straight after the 512-byte header.
        const container::TrackTable nodes = container::parse_track_table(
            std::span<const std::uint8_t, container::kTrackTableSize>(bytes.data() + 512, container::kTrackTableSize));
        std::uint32_t next = 0;
        std::size_t n = 0;
        if (c.data) {
            EXPECT_EQ(h.tracks[0].address, container_writer::packed_msf(0));
            EXPECT_EQ(h.tracks[0].control, 0x41);
            EXPECT_EQ(nodes[0].start, 0u);
            EXPECT_EQ(nodes[0].end, image_sectors);
            EXPECT_EQ(nodes[0].storage, 1);
            EXPECT_EQ(nodes[0].data_offset(), 10102u);
            // Each later track starts one sector past the previous track's end value.
            next = image_sectors + 1;
            n = 1;
        }
        for (std::size_t k = 0; k < 2; ++k, ++n) {
            EXPECT_EQ(h.tracks[n].address, container_writer::packed_msf(next)) << k;
            EXPECT_EQ(h.tracks[n].control, 0x01);
            EXPECT_EQ(nodes[n].start, next);
            EXPECT_EQ(nodes[n].end, next + wave_sectors[k]);
            EXPECT_EQ(nodes[n].storage_kind(), container::Storage::wave);
            EXPECT_EQ(nodes[n].location_text(), "Lied " + std::to_string(k + 1) + ".wav");
            // Each wave is copied beside the container under its own name, byte for byte.
            EXPECT_EQ(bytes_of(out / nodes[n].location_text()), bytes_of(waves[k]));
            next = nodes[n].end + 1;
        }
        EXPECT_EQ(h.tracks[n].address, 512u);  // unused entries
        EXPECT_EQ(h.tracks[n].control, 0);
        EXPECT_EQ(h.lead_out, container_writer::packed_msf(next));
        // In the mixed case total_bytes spans up to the lead-out at 2,048 bytes per sector; for
        // audio only it is zero.
        EXPECT_EQ(h.total_bytes, c.data ? next * 2048 : 0u);
    }
}

TEST(CompilationBuild, EditorJobsAreBuiltFromTheirTreeSection) {
    TempDir dir("comp-job");
    const fs::path src = dir / "src";
    fs::create_directories(src);
    write_bytes(src / "file.bin", 5000, 9);
    auto root = compilation_of(src);
    writer::CBuildEditor job;
    job.m_strContainerPath = (dir / "job.qim").string();
    job.m_strDescription = "From a job";
    job.m_nCompression = 1;
    job.m_tree = compilation::store_tree_section(*root);
    // The job goes through encode and decode, so the build works from the decoded form.
    const auto decoded = writer::decode_editor_job(writer::encode_editor_job(job));
    BuildState state;
    build_editor_job(decoded, state);
    // Compression 1 gives type 1, as in the shapes test.
    EXPECT_EQ(header_of(dir / "job.qim").type, 1);
    EXPECT_EQ(header_of(dir / "job.qim").description_text(), "From a job");
    export_data_track(dir / "job.qim", dir / "job.iso");
    ASSERT_EQ(run_command(kUtf8 + "osirrox -indev " + quoted(dir / "job.iso") + " -extract / " + quoted(dir / "x") + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(run_command("diff -r " + quoted(src) + " " + quoted(dir / "x")), 0);
}

// Only the target's folder entries the test made itself remain.
std::vector<std::string> leftovers(const fs::path& folder) {
    // Every entry of the folder except src counts as a leftover.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != "src") names.push_back(e.path().filename().string());
    return names;
}

TEST(CompilationBuild, RefusedBuildsLeaveNoContainer) {
    const struct {
        const char* name;
        int message;
        std::function<void(const fs::path& src)> before_scan, after_scan;
        bool cancel = false;
    } cases[] = {
        {"file over 4 GiB", 158,
         [](const fs::path& src) {
             std::ofstream big(src / "huge.img", std::ios::binary);
             // Seeking to 4 GiB and writing one byte makes a sparse file of 4 GiB plus one byte.
             big.seekp(4ll << 30);
             big.put('x');
         },
         nullptr},
        {"name over 64 characters", 160, [](const fs::path& src) { write_bytes(src / std::string(65, 'n'), 10, 1); },
         nullptr},
        {"source replaced by a FIFO", 162, [](const fs::path& src) { write_bytes(src / "pipe", 10, 1); },
         [](const fs::path& src) {
             // The scan saw a regular file. It is replaced by a FIFO of the same name, which the
             // stream refuses when it opens the source.
             fs::remove(src / "pipe");
             ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
         }},
        {"cancelled", 9005, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("comp-refused");
        const fs::path src = dir / "src";
        fs::create_directories(src);
        write_bytes(src / "ordinary.bin", 100000, 2);
        if (c.before_scan) c.before_scan(src);
        auto root = compilation_of(src);
        compilation::RefreshContext quiet;
        // The scan records sizes and modes before any after_scan change.
        root->Refresh(true, quiet);
        if (c.after_scan) c.after_scan(src);
        BuildState state;
        // Cancellation is requested before the build starts.
        state.cancel = c.cancel;
        try {
            build_compilation(*root, {"x", 1}, dir / "disc.qim", state);
            // Reaching this line means the build was not refused.
            ADD_FAILURE() << "built";
        } catch (const BuildError& e) {
            EXPECT_EQ(e.message_id(), c.message) << e.what();
        }
        // Only src may remain: no container and no partial file. On failure the first leftover is
        // shown.
        EXPECT_TRUE(leftovers(dir.path()).empty()) << leftovers(dir.path()).front();
    }
}

TEST(CompilationBuild, FilesThatChangedSizeAreStoredAsScannedAndLogged) {
    TempDir dir("comp-changed");
    const fs::path src = dir / "src";
    fs::create_directories(src);
    write_bytes(src / "shrinks.bin", 10000, 1);
    write_bytes(src / "grows.bin", 10000, 2);
    const auto grows = bytes_of(src / "grows.bin");
    auto root = compilation_of(src);
    compilation::RefreshContext quiet;
    root->Refresh(true, quiet);
    // shrinks.bin drops from 10,000 to 4,000 bytes, and grows.bin gains 5,000 bytes to 15,000.
    fs::resize_file(src / "shrinks.bin", 4000);
    const auto shrunk = bytes_of(src / "shrinks.bin");
    std::ofstream(src / "grows.bin", std::ios::app) << std::string(5000, 'g');

    BuildState state;
    build_compilation(*root, {"x", 0}, dir / "disc.qim", state);
    const auto log = state.log_lines();
    // One log line for each file whose size changed.
    ASSERT_EQ(log.size(), 2u);
    const std::string both = log[0] + "\n" + log[1];
    EXPECT_NE(both.find((src / "shrinks.bin").string()), std::string::npos) << both;
    EXPECT_NE(both.find((src / "grows.bin").string()), std::string::npos) << both;

    export_data_track(dir / "disc.qim", dir / "disc.iso");
    ASSERT_EQ(run_command(kUtf8 + "osirrox -indev " + quoted(dir / "disc.iso") + " -extract / " + quoted(dir / "x") + " >/dev/null 2>&1"), 0);
    // shrinks.bin is stored as its 4,000 remaining bytes plus 6,000 zeros. grows.bin is cut back
    // to 10,000 bytes, which are its contents from before the append.
    auto padded = shrunk;
    padded.resize(10000, 0);
    EXPECT_EQ(bytes_of(dir / "x" / "shrinks.bin"), padded);
    EXPECT_EQ(bytes_of(dir / "x" / "grows.bin"), grows);
}

}  // namespace
}  // namespace qpx::compilation_writer::testing
