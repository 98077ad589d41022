// Disc images whose structure or files would mislead libcdio are refused
// before it reads them, with the reason; sound ones still open and read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include "bytes/byte_order.h"
#include "discs/cdio_image_source.h"
#include "discs/drive_opener.h"
#include "support/temp_dir.h"
#include "support/test_discs.h"

namespace qpx::cdrom {
namespace {

namespace fs = std::filesystem;
using testing::test_discs;

// Reads the whole file as raw bytes; a missing file yields an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so a name written twice holds only the last bytes.
void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sector count as cue-sheet MM:SS:FF, with 75 frames a second and no 150-sector offset: 76 gives
// 00:01:01 and 4500 gives 01:00:00.
std::string msf(std::uint32_t sector) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sector / 4500, sector / 75 % 60, sector % 75);
    return text;
}

// Expects `open` to give up at once; should it block on the FIFO, a writer
// is opened to let it go and the test fails instead of hanging.
void expect_refused_without_blocking(const fs::path& fifo, std::function<bool(std::string&)> open,
                                     const char* reason) {
    std::string error;
    // The open runs on its own thread so that a call stuck on the FIFO can be bounded by wait_for;
    // `error` is captured by reference, so it is read only after the task has finished.
    auto done = std::async(std::launch::async, [&] { return open(error); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        // Opening with O_RDWR and O_NONBLOCK does not itself wait for a peer and gives the FIFO a
        // writer, which a reader blocked in opening it waits for.
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        // The task must end before returning, since its lambda refers to `error` and `open`, which
        // live in this frame.
        done.wait();
        if (fd >= 0) ::close(fd);
        return;
    }
    // get() is reached only once the future is ready, so it cannot block.
    EXPECT_FALSE(done.get()) << fifo;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
}

// Each TEST_F builds a fresh fixture with its own temporary directory.
class CueSheets : public ::testing::Test {
protected:
    // Writes NAME.cue with `text` beside a track file NAME.bin that is the
    // mixed test disc's (data track, then two audio tracks).
    fs::path sheet(const std::string& name, const std::string& text) {
        const fs::path cue = dir_ / (name + ".cue");
        std::ofstream(cue) << text;
        // create_symlink throws if NAME.bin already exists, so each NAME can be used only once per
        // test.
        fs::create_symlink(test_discs().mixed.bin, dir_ / (name + ".bin"));
        return cue;
    }
    static std::string head() { return "FILE \"x.bin\" BINARY\n"; }
    testing::TempDir dir_{"cues"};
};

TEST_F(CueSheets, UnsoundSheetsAreRefusedWithTheirReason) {
    const auto& mixed = test_discs().mixed;
    // A data track at the start, then an audio track at the mixed disc's real second-track start.
    const std::string t1 = "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    const std::string t2 = "  TRACK 02 AUDIO\n    INDEX 01 " + msf(mixed.tracks[1].start) + "\n";
    // One hundred audio tracks one sector apart; the last starts at sector 99, 00:01:24, so only
    // the track count can be at fault.
    std::string hundred = head();
    for (int i = 1; i <= 100; ++i) {
        char line[64];
        // %02d prints 100 as "100", which the 64-byte line holds.
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %s\n", i, msf(i - 1).c_str());
        hundred += line;
    }
    // Among the cases, past_end starts track 2 exactly at the end of the track file, so its error
    // must state the file's size in sectors, and bad_frames uses 75 frames, one past the last
    // valid frame 74.
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"only_index_00", head() + t1 + "  TRACK 02 AUDIO\n    INDEX 00 " + msf(mixed.tracks[1].start) + "\n",
         "track 2 has no INDEX 01"},
        {"no_index", head() + "  TRACK 01 MODE1/2352\n" + t2, "line 3: track 1 has no INDEX 01"},
        {"no_index_last", head() + t1 + "  TRACK 02 AUDIO\n", "track 2 has no INDEX 01"},
        {"backward", head() + "  TRACK 01 MODE1/2352\n    INDEX 01 00:10:00\n" + "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n",
         "goes back"},
        {"index_00_after_01",
         head() + t1 + "  TRACK 02 AUDIO\n    INDEX 01 " + msf(mixed.tracks[1].start + 10) + "\n    INDEX 00 " +
             msf(mixed.tracks[1].start) + "\n",
         "indexes out of order"},
        {"index_02_first", head() + "  TRACK 01 MODE1/2352\n    INDEX 02 00:00:10\n    INDEX 01 00:00:00\n",
         "before its INDEX 01"},
        {"same_start", head() + t1 + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", "a track needs at least one sector"},
        {"past_end", head() + t1 + "  TRACK 02 AUDIO\n    INDEX 01 " + msf(mixed.lead_out) + "\n",
         "past the end of the track file (" + std::to_string(mixed.lead_out) + " sectors)"},
        {"far_past_end", head() + t1 + "  TRACK 02 AUDIO\n    INDEX 01 99:59:74\n", "past the end of the track file"},
        {"bad_frames", head() + "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:75\n", "not MM:SS:FF"},
        {"track_skipped", head() + t1 + "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n", "track 03 out of order"},
        {"two_files", head() + t1 + "FILE \"y.bin\" BINARY\n" + t2, "a second FILE"},
        {"no_file", t1, "TRACK before any FILE"},
        {"no_track", head(), "names no track"},
        {"hundred_tracks", hundred, "more than 99 tracks"},
        {"cooked", head() + "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", "MODE1/2048 cannot be read"},
    };
    // The case name keeps every sheet and its symlink distinct within the one temporary directory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cue = sheet(c.name, c.text);
        std::string error;
        EXPECT_FALSE(CdioImageSource::open(cue, error));
        // Each error names the sheet it is about, then gives the reason.
        EXPECT_NE(error.find(cue.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(CueSheets, SheetsWithPregapsAndLaterIndexesStillOpen) {
    const auto& mixed = test_discs().mixed;
    // Track 2 gets a two-sector pregap (INDEX 00), then INDEX 01 two sectors later and an INDEX 02
    // further in; a REM line precedes the tracks.
    const std::uint32_t audio = mixed.tracks[1].start, last = mixed.tracks[2].start;
    const fs::path cue = sheet("pregaps", head() + "REM made by hand\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" +
                                              "  TRACK 02 AUDIO\n    INDEX 00 " + msf(audio) + "\n    INDEX 01 " +
                                              msf(audio + 2) + "\n    INDEX 02 " + msf(audio + 30) + "\n" +
                                              "  TRACK 03 AUDIO\n    INDEX 01 " + msf(last) + "\n");
    std::string error;
    auto source = CdioImageSource::open(cue, error);
    ASSERT_TRUE(source) << error;
    Toc toc;
    ASSERT_EQ(source->read_toc(toc), ReadStatus::Ok);
    // Three tracks and the lead-out.
    ASSERT_EQ(toc.descriptors.size(), 4u);
    // A track's address is its INDEX 01, not the start of its pregap.
    EXPECT_EQ(toc.descriptors[1].address, audio + 2);
    EXPECT_EQ(toc.descriptors[2].address, last);
    // With no further track, the lead-out lies at the end of the track file.
    EXPECT_EQ(toc.descriptors[3].address, mixed.lead_out);
}

TEST_F(CueSheets, FifosInPlaceOfTheSheetOrItsFilesAreRefusedAtOnce) {
    const std::string body = "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    // The sheet itself.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.cue").c_str(), 0600), 0);
    // A FIFO in place of the sheet must be refused without being opened for reading.
    expect_refused_without_blocking(
        dir_ / "pipe.cue", [&](std::string& e) { return CdioImageSource::open(dir_ / "pipe.cue", e) != nullptr; },
        "not a regular file");
    // The track file libcdio reads.
    std::ofstream(dir_ / "fifobin.cue") << head() << body;
    // A valid sheet whose track file is a FIFO.
    ASSERT_EQ(::mkfifo((dir_ / "fifobin.bin").c_str(), 0600), 0);
    expect_refused_without_blocking(
        dir_ / "fifobin.bin",
        [&](std::string& e) { return CdioImageSource::open(dir_ / "fifobin.cue", e) != nullptr; },
        "fifobin.bin cannot be read: not a regular file");
    // A CD-TEXT file, which libcdio reads while parsing the sheet.
    const fs::path cue = sheet("cdtext", "CDTEXTFILE \"text.cdt\"\n" + head() + body);
    // The sheet names a CD-TEXT file, and that file is a FIFO.
    ASSERT_EQ(::mkfifo((dir_ / "text.cdt").c_str(), 0600), 0);
    expect_refused_without_blocking(
        dir_ / "text.cdt", [&](std::string& e) { return CdioImageSource::open(cue, e) != nullptr; },
        "text.cdt cannot be read: not a regular file");
}

TEST_F(CueSheets, FaultPlansRefuseFifosForThePlanAndTheJournal) {
    // A one-track sheet, disc.cue, for the fault plans below to name.
    const fs::path cue = sheet("disc", head() + "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(::mkfifo((dir_ / "journal.log").c_str(), 0600), 0);
    // The plan's journal line names a FIFO.
    std::ofstream(dir_ / "fifo-journal.qpxfaults") << "disc disc.cue\njournal journal.log\n";
    // The lambda reports success whenever open_device succeeds, so the refusal must show up as
    // open_device returning false with the journal's reason.
    expect_refused_without_blocking(
        dir_ / "journal.log",
        [&](std::string& e) {
            OpenedDrive drive;
            if (!open_device((dir_ / "fifo-journal.qpxfaults").string(), drive, e)) return false;
            Toc toc;
            drive.disc->read_toc(toc);  // the first access writes the journal
            return true;
        },
        "the journal cannot be written: not a regular file");

    // Here the plan itself is a FIFO.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.qpxfaults").c_str(), 0600), 0);
    expect_refused_without_blocking(
        dir_ / "pipe.qpxfaults",
        [&](std::string& e) {
            OpenedDrive drive;
            return open_device((dir_ / "pipe.qpxfaults").string(), drive, e);
        },
        "cannot read the fault plan: not a regular file");

    // A plan whose journal is a regular file still records what happens.
    std::ofstream(dir_ / "logged.qpxfaults") << "disc disc.cue\njournal logged.log\n";
    // The same plan form with a regular journal file must open.
    OpenedDrive drive;
    std::string error;
    ASSERT_TRUE(open_device((dir_ / "logged.qpxfaults").string(), drive, error)) << error;
    Toc toc;
    ASSERT_EQ(drive.disc->read_toc(toc), ReadStatus::Ok);
    const auto journal = file_bytes(dir_ / "logged.log");
    // A single successful read_toc leaves exactly the one journal line "toc ok".
    EXPECT_EQ(std::string(journal.begin(), journal.end()), "toc ok\n");
}

// NRG images written field by field: an audio track of the mixed test disc
// (its PCM, padded to whole sectors) followed by the chunk chain and footer.
class NrgImages : public ::testing::Test {
protected:
    // One chunk of the chain: a 4-byte id, its stated length and its body.
    struct Chunk {
        std::string id;
        std::vector<std::uint8_t> body;
        // Setting a stated length other than the body's size lets a case make a chunk claim more
        // or fewer bytes than it holds.
        std::uint32_t stated_length = UINT32_MAX;  // UINT32_MAX: the body's size
    };

    // The track's PCM is padded with zeros to whole 2352-byte sectors, so the image's track data
    // is exactly sectors_ frames.
    NrgImages() {
        const auto& track = test_discs().mixed.tracks[1];
        pcm_ = file_bytes(track.source);
        pcm_.resize(static_cast<std::size_t>(track.sectors) * kRawSectorSize, 0);
        sectors_ = track.sectors;
    }

    static void put_id(std::vector<std::uint8_t>& out, const std::string& id) { out.insert(out.end(), id.begin(), id.end()); }
    // Fields are stored big-endian by growing the buffer and writing into its last four bytes.
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        out.resize(out.size() + 4);
        bytes::store_be32(out, out.size() - 4, v);
    }
    static void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
        out.resize(out.size() + 8);
        bytes::store_be64(out, out.size() - 8, v);
    }

    // One entry of ETNF (32-bit) or ETN2 (64-bit): an audio track.
    static std::vector<std::uint8_t> track_entry(bool wide, std::uint64_t offset, std::uint64_t length,
                                                 std::uint32_t first, std::uint32_t mode = 7) {
        // A narrow entry is five 32-bit fields, 20 bytes; a wide one has 64-bit offset, length and
        // trailing field, 32 bytes.
        std::vector<std::uint8_t> e;
        if (wide) {
            put64(e, offset);
            put64(e, length);
        } else {
            put32(e, static_cast<std::uint32_t>(offset));
            put32(e, static_cast<std::uint32_t>(length));
        }
        put32(e, mode);
        put32(e, first);
        if (wide) put64(e, 0);
        else put32(e, 0);
        return e;
    }

    // The sound image: one track table entry covering all the PCM from offset 0, a session count
    // and a media type of 1, then END!.
    std::vector<Chunk> sound_chain(bool wide) const {
        std::vector<std::uint8_t> sessions, media;
        put32(sessions, 1);
        put32(media, 1);
        return {{wide ? "ETN2" : "ETNF", track_entry(wide, 0, pcm_.size(), 0)},
                {"SINF", sessions},
                {"MTYP", media},
                {"END!", {}}};
    }

    fs::path image(const std::string& name, const std::vector<Chunk>& chain, bool wide,
                   std::optional<std::uint64_t> chain_offset = std::nullopt) const {
        // Track data comes first, so the chain starts at the PCM size unless a case moves the
        // footer's offset.
        std::vector<std::uint8_t> file = pcm_;
        const std::uint64_t start = file.size();
        for (const Chunk& c : chain) {
            put_id(file, c.id);
            // Each chunk is written as id, 32-bit length and body, in the chain's order.
            put32(file, c.stated_length == UINT32_MAX ? static_cast<std::uint32_t>(c.body.size()) : c.stated_length);
            file.insert(file.end(), c.body.begin(), c.body.end());
        }
        // The footer is the last thing in the file: NER5 with a 64-bit chain offset, or NERO with
        // a 32-bit one.
        if (wide) {
            put_id(file, "NER5");
            put64(file, chain_offset.value_or(start));
        } else {
            put_id(file, "NERO");
            // The narrow footer keeps only the low 32 bits of any offset given.
            put32(file, static_cast<std::uint32_t>(chain_offset.value_or(start)));
        }
        const fs::path path = dir_ / (name + ".nrg");
        write_bytes(path, file);
        return path;
    }

    testing::TempDir dir_{"nrg"};
    std::vector<std::uint8_t> pcm_;
    std::uint32_t sectors_ = 0;
};

TEST_F(NrgImages, SoundImagesOfBothVersionsReadTheirTrack) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "NER5" : "NERO");
        std::string error;
        auto source = CdioImageSource::open(image(wide ? "v2" : "v1", sound_chain(wide), wide), error);
        ASSERT_TRUE(source) << error;
        Toc toc;
        ASSERT_EQ(source->read_toc(toc), ReadStatus::Ok);
        ASSERT_EQ(toc.descriptors.size(), 2u);
        // The one track starts at 0, so the lead-out lies at its sector count.
        EXPECT_EQ(toc.descriptors[1].address, sectors_);
        std::vector<std::uint8_t> frames(kRawSectorSize * 3);
        // The last three sectors of the track must equal the tail of the padded PCM.
        ASSERT_EQ(source->read(sectors_ - 3, 3, SectorForm::Audio, frames), ReadStatus::Ok);
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), pcm_.end() - static_cast<std::ptrdiff_t>(frames.size())));
    }
}

TEST_F(NrgImages, BrokenStructuresAreRefusedWithTheirReason) {
    // A case damages a sound chain or moves the footer's chain offset; chain_too_long points at
    // offset 0, so the chain would be read over the whole PCM, and ragged_table leaves 21 bytes,
    // one more than a narrow entry.
    struct Case {
        const char* name;
        bool wide;
        std::function<void(std::vector<Chunk>&)> damage;
        std::optional<std::uint64_t> chain_offset;
        const char* reason;
    } cases[] = {
        {"huge_length", false, [](auto& c) { c[0].stated_length = 0xfffffff0; }, {}, "past the end of the file"},
        {"length_past_footer", true, [](auto& c) { c[1].stated_length = 40; }, {}, "claims 40 bytes, past the end"},
        {"offset_past_end", false, [](auto&) {}, 0xfffffff0u, "past the end of the file"},
        {"offset_64_past_end", true, [](auto&) {}, 0xfffffffffffffff0u, "past the end of the file"},
        {"chain_too_long", true, [](auto&) {}, 0u, "more than any NRG image's"},
        {"no_end", false, [](auto& c) { c.pop_back(); }, {}, "ends without END!"},
        {"no_track_table", true, [](auto& c) { c.erase(c.begin()); }, {}, "no track table"},
        {"two_tables", false, [](auto& c) { c.insert(c.begin(), c[0]); }, {}, "a second track table"},
        {"track_past_data", true, [this](auto& c) { c[0].body = track_entry(true, 0, pcm_.size() + kRawSectorSize, 0); },
         {}, "lies past the end of the file's track data"},
        {"track_over_4g", true, [](auto& c) { c[0].body = track_entry(true, 1ull << 32, 2352, 0); }, {}, "past 4 GiB"},
        {"odd_length", false, [this](auto& c) { c[0].body = track_entry(false, 0, pcm_.size() - 1, 0); }, {},
         "not a whole number of sectors"},
        {"unknown_mode", false, [this](auto& c) { c[0].body = track_entry(false, 0, pcm_.size(), 0, 9); }, {},
         "unknown mode 9"},
        {"ragged_table", false, [](auto& c) { c[0].body.resize(21); }, {}, "not a whole number of entries"},
        {"hundred_tracks", false,
         [](auto& c) {
             // The one real entry is replaced by 100 entries of one sector each at consecutive
             // offsets.
             c[0].body.clear();
             for (int i = 0; i < 100; ++i) {
                 auto e = track_entry(false, i * 2352u, 2352, i);
                 c[0].body.insert(c[0].body.end(), e.begin(), e.end());
             }
         },
         {}, "more than 99 tracks"},
        {"short_session", false, [](auto& c) { c[1].body.resize(2); }, {}, "SINF: length 2, not 4"},
        {"dao_too_short", true, [](auto& c) { c.insert(c.begin() + 1, Chunk{"DAOX", std::vector<std::uint8_t>(30)}); },
         {}, "DAOX: length 30 too short for 1 tracks"},
        {"dao_first", false, [](auto& c) { c.insert(c.begin(), Chunk{"DAOI", std::vector<std::uint8_t>(52)}); }, {},
         "comes before the track table"},
        {"cuex_odd", true, [](auto& c) { c[0] = Chunk{"CUEX", std::vector<std::uint8_t>(24)}; }, {},
         "a pair of entries per track"},
        {"footer_inside", false, [](auto& c) { c.insert(c.begin() + 1, Chunk{"NERO", {}}); }, {},
         "footer in the middle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chain = sound_chain(c.wide);
        // The chain is damaged before the image is built, so the footer still points at where the
        // damaged chain begins.
        c.damage(chain);
        const fs::path nrg = image(c.name, chain, c.wide, c.chain_offset);
        std::string error;
        EXPECT_FALSE(CdioImageSource::open(nrg, error));
        EXPECT_NE(error.find(nrg.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Not an NRG image at all.
    std::string error;
    // Only PCM, with no footer at all.
    write_bytes(dir_ / "plain.nrg", pcm_);
    EXPECT_FALSE(CdioImageSource::open(dir_ / "plain.nrg", error));
    EXPECT_NE(error.find("no NRG footer"), std::string::npos) << error;
    // Four bytes: a footer id with no offset after it.
    write_bytes(dir_ / "tiny.nrg", {'N', 'E', 'R', 'O'});
    EXPECT_FALSE(CdioImageSource::open(dir_ / "tiny.nrg", error));
    EXPECT_NE(error.find("too short"), std::string::npos) << error;
}

}  // namespace
}  // namespace qpx::cdrom
