/*
 * Checks the job codec against fixed byte offsets and sizes, round trips of all three job kinds,
 * flag and magic parsing, text cutting, the errors for damaged files, whole-file replacement and
 * the totals that recount derives. Most cases start from mixed_mode_job, encode it, and then
 * either read fields back out of the bytes with the little-endian loaders or decode it again.
 * Damaged inputs are made by patching one byte or one 32-bit word of a good encoding, so each case
 * breaks exactly one thing.
 */
#include "job/job_codec.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bytes/byte_order.h"
#include "support/temp_dir.h"

namespace qpx::writer {
namespace {

using bytes::load_le16;
using bytes::load_le32;

// Builds a track record; the control byte goes into the storage field, where the 0x40 bit marks a
// data track.
TrackRecord record(std::uint32_t start, std::uint32_t end, std::uint8_t control, const std::string& title) {
    TrackRecord r;
    r.start = start;
    r.end = end;
    r.storage = control;
    r.set_location_text(title);
    return r;
}

// Track 0's control byte 0x44 carries the data bit and track 1's 0x10 does not, so recount yields
// one data track of 1000 sectors and one selected audio track of 300.
CBuildInfo mixed_mode_job() {
    CBuildInfo j;
    j.m_strSourceDrive = "E";
    j.m_strSourceName = "/media/cd - [VOLUME]";
    j.m_strContainerPath = "/home/u/cd/volume.qim";
    j.m_strDescription = "VOLUME";
    j.m_strDefaultDrive = "G";
    j.m_strStartApp = "/usr/bin/true";
    j.m_strDiscToc = "0 1000 1300";
    j.m_nCompression = 6;
    j.m_bCreateFolder = true;
    j.m_bCopyData = true;
    j.m_bCopyAudio = true;
    j.m_bHasData = true;
    j.m_bHasAudio = true;
    j.m_bAnalog = false;
    j.m_bCacheAudio = true;
    j.m_nTrackCount = 2;
    j.m_nDiscType = 1;
    j.m_nHotkeyKey = 0x47;
    j.m_nHotkeyMods = 3;
    j.m_trackTable[0] = record(0, 1000, 0x44, "");
    j.m_trackTable[1] = record(1000, 1300, 0x10, "Track 02");
    j.m_trackOrder[1] = {1, 1};
    j.m_discSummary = {1, 2, 1300};
    recount(j);
    j.m_nTotalSectors = 0;
    return j;
}

// Takes the vector by value, so each damaged case patches its own copy of the good encoding.
std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
}

TEST(JobCodec, WizardJobFieldsSitAtTheirOffsets) {
    const CBuildInfo j = mixed_mode_job();
    const auto b = encode_wizard_job(j);
    // A wizard job is its 1962-byte base plus one 145-byte order-and-record pair for each counted
    // track.
    ASSERT_EQ(b.size(), kWizardJobBaseSize + 2 * kTrackPairSize);
    // Six magic bytes come first, then the flag characters; byte 6 is the create-folder flag,
    // which the flag test below relies on.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 14), "QPX3 1" "11111001");
    EXPECT_EQ(load_le32(b, 14), 1000u);  // data sectors
    EXPECT_EQ(load_le32(b, 18), 1u);
    EXPECT_EQ(load_le32(b, 22), 300u);
    EXPECT_EQ(load_le32(b, 26), 1u);
    EXPECT_EQ(load_le32(b, 34), 6u);
    EXPECT_EQ(load_le16(b, 38), 2u);
    EXPECT_EQ(load_le16(b, 40), 1u);
    EXPECT_EQ(load_le16(b, 42), 2048u);
    EXPECT_EQ(b[44], 'E');
    EXPECT_EQ(b[45], 'G');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[246])), j.m_strContainerPath);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[846])), "0 1000 1300");
    EXPECT_EQ(load_le16(b, 1870), 0x47u);
    EXPECT_EQ(load_le16(b, 1872), 3u);
    EXPECT_EQ(b[1874], 1);
    EXPECT_EQ(b[1875], 2);
    EXPECT_EQ(load_le32(b, 1876), 1300u);
    EXPECT_EQ(load_le16(b, 1880), 1u);        // PCM
    EXPECT_EQ(load_le32(b, 1880 + 8), 176400u);
    // Pairs start at 1962, so pair 1 sits at 1962 + 145. Its track record begins 8 bytes further
    // on, and the record's control byte is 8 bytes into the record.
    EXPECT_EQ(load_le32(b, 1962 + 145), 1u);  // pair 1: position
    EXPECT_EQ(load_le32(b, 1962 + 145 + 8), 1000u);  // record 1: start
    EXPECT_EQ(b[1962 + 145 + 16], 0x10);      // record 1: control byte
}

TEST(JobCodec, RecordSizesFollowTheTrackCount) {
    CBuildInfo empty;
    EXPECT_EQ(encode_wizard_job(empty).size(), 1962u);
    CBuildInfo full;
    full.m_nTrackCount = 70;
    // 1962 + 70 × 145 = 12112 bytes, the size with the table full.
    EXPECT_EQ(encode_wizard_job(full).size(), 12112u);
    CBuildPreCache audio;
    audio.m_nTrackCount = 12;
    // 1334 + 12 × 145 = 3074.
    EXPECT_EQ(encode_pre_cache_record(audio).size(), 3074u);
    CBuildEditor editor;
    editor.m_tree = {1, 2, 3};
    const auto b = encode_editor_job(editor);
    // With no pre-cache records, the tree offset word sits at 10752 and points just past itself,
    // at 10756; the three tree bytes bring the size to 10759.
    EXPECT_EQ(editor.m_nTreeOffset, 10756);
    EXPECT_EQ(b.size(), 10759u);
    EXPECT_EQ(load_le32(b, 10752), 10756u);
}

TEST(JobCodec, EveryKindReadsBackAsWritten) {
    const CBuildInfo j = mixed_mode_job();
    const CBuildInfo back = decode_wizard_job(encode_wizard_job(j));
    EXPECT_EQ(encode_wizard_job(back), encode_wizard_job(j));
    EXPECT_EQ(back.m_strDiscToc, j.m_strDiscToc);
    EXPECT_EQ(back.m_trackTable[1].location_text(), "Track 02");
    // Pairs beyond the track count are not stored, so decoding leaves them at the default {0, 1}.
    EXPECT_EQ(back.m_trackOrder[2], (TrackOrder{0, 1}));  // beyond the count: the fresh pair

    CBuildPreCache p;
    p.m_strSourceDrive = "F";
    p.m_strDiscName = "Audio CD";
    p.m_nTrackCount = 3;
    p.m_nDiscType = 2;
    p.m_bAllCached = true;
    p.m_trackTable[2] = record(400, 700, 0x10, "Song");
    p.m_trackOrder[2] = {2, 1};

    CBuildEditor e;
    e.m_strContainerPath = "/c/comp.qim";
    e.m_strDefaultDrive = " ";
    e.m_nCompression = 1;
    e.m_bCopyData = true;
    e.m_nDiscType = 1;
    e.m_nPlayFadePos = 7;
    e.m_trackTable[0] = record(0, 500, 0x40, "");
    e.m_preCacheList = {p, p};
    e.m_tree = {9, 8, 7, 6};
    const auto stored = encode_editor_job(e);
    // Two records of three tracks each give 10756 + 2 × (1334 + 435) = 14294.
    EXPECT_EQ(e.m_nTreeOffset, 10756 + 2 * (1334 + 3 * 145));
    const CBuildEditor eback = decode_editor_job(stored);
    EXPECT_EQ(eback.m_strDefaultDrive, " ");
    EXPECT_EQ(eback.m_tree, e.m_tree);
    ASSERT_EQ(eback.m_preCacheList.size(), 2u);
    EXPECT_EQ(eback.m_preCacheList[1].m_strDiscName, "Audio CD");
    EXPECT_TRUE(eback.m_preCacheList[1].m_bAllCached);
    EXPECT_EQ(eback.m_preCacheList[1].m_trackOrder[2], (TrackOrder{2, 1}));
    CBuildEditor again = eback;
    // Encoding the decoded job reproduces the stored bytes exactly, tree offset included.
    EXPECT_EQ(encode_editor_job(again), stored);
}

TEST(JobCodec, OnlyTheCharacterOneReadsAsTrue) {
    const auto b = encode_wizard_job(mixed_mode_job());
    // Any byte other than '1' reads false, including other digits, letters and control values.
    for (int c : {int{'0'}, int{'2'}, int{'Y'}, int{'t'}, 0x00, 0x01})
        EXPECT_FALSE(decode_wizard_job(with_byte(b, 6, static_cast<std::uint8_t>(c))).m_bCreateFolder) << c;
    EXPECT_TRUE(decode_wizard_job(with_byte(b, 6, '1')).m_bCreateFolder);
}

TEST(JobCodec, MagicIsComparedWithoutRegardToCase) {
    auto b = encode_wizard_job(mixed_mode_job());
    // Lower-case magic is still taken as the same kind and decodes normally.
    std::copy_n("qpx3 1", 6, b.begin());
    EXPECT_EQ(job_kind_of(b), JobKind::wizard);
    EXPECT_EQ(decode_wizard_job(b).m_nTrackCount, 2);
    CBuildEditor e;
    auto stored = encode_editor_job(e);
    std::copy_n("qpx3 3", 6, stored.begin());
    EXPECT_EQ(job_kind_of(stored), JobKind::editor);
    // Fewer than six bytes cannot name a kind, so the wizard kind is reported and its decoder is
    // left to refuse the magic.
    EXPECT_EQ(job_kind_of(std::vector<std::uint8_t>{'Q', 'P'}), JobKind::wizard);
}

TEST(JobCodec, LongTextsAreCutOnACharacterBoundary) {
    CBuildInfo j;
    j.m_strContainerPath = std::string(250, 'p');
    // A 250-byte path comes back as 199 bytes, the most text the stored field keeps.
    EXPECT_EQ(decode_wizard_job(encode_wizard_job(j)).m_strContainerPath, std::string(199, 'p'));
    j.m_strDescription = std::string(198, 'a') + "\xC3\xA4";  // "ä" would end at byte 200
    // The 198 ASCII bytes plus the two-byte "ä" would need 200 bytes, so the whole character is
    // dropped rather than half of it.
    EXPECT_EQ(decode_wizard_job(encode_wizard_job(j)).m_strDescription, std::string(198, 'a'));
}

TEST(JobCodec, DamagedFilesAreRefusedWithTheirCause) {
    const auto wizard = encode_wizard_job(mixed_mode_job());
    CBuildEditor e;
    e.m_preCacheList.resize(1);
    e.m_preCacheList[0].m_nTrackCount = 1;
    const auto editor = encode_editor_job(e);
    // Overwrites a little-endian 32-bit word, used here for sector totals, counts and the editor's
    // trailing tree offset.
    auto patched32 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
        bytes::store_le32(b, at, v);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool editor;
        const char* says;
    };
    // Each case names the decoder to use and a fragment that its error text must contain.
    // 0xFFFFFFFF read as a signed count is -1, which makes the negative cases. The single
    // pre-cache record starts at 10752, so its byte 17 holds the track count's low byte, and the
    // word at 10748 is the record count.
    const Case cases[] = {
        {"wizard cut in its header", {wizard.begin(), wizard.begin() + 900}, false, "cut short"},
        {"wizard cut in its tracks", {wizard.begin(), wizard.end() - 1}, false, "cut short"},
        {"71 tracks", with_byte(with_byte(wizard, 38, 71), 39, 0), false, "71 tracks"},
        {"negative data sectors", patched32(wizard, 14, 0xFFFFFFFF), false, "out of range"},
        {"more audio tracks than tracks", patched32(wizard, 26, 5), false, "out of range"},
        {"wrong magic", with_byte(wizard, 3, '4'), false, "does not begin"},
        {"editor cut in its track table", {editor.begin(), editor.begin() + 5000}, true, "cut short"},
        {"too many pre-cache records", patched32(editor, 10748, 1000), true, "pre-cache records"},
        {"negative pre-cache count", patched32(editor, 10748, 0xFFFFFFFF), true, "pre-cache records"},
        {"tree offset out of range", patched32(editor, editor.size() - 4, 99999), true, "tree offset"},
        {"pre-cache record with 200 tracks", with_byte(editor, 10752 + 17, 200), true, "200 tracks"},
    };
    // A decoder that returns instead of throwing fails the case; any exception other than
    // JobFileError escapes and fails the whole test.
    for (const Case& c : cases) {
        try {
            if (c.editor)
                decode_editor_job(c.bytes);
            else
                decode_wizard_job(c.bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const JobFileError& err) {
            EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << c.name << ": " << err.what();
        }
    }
}

TEST(JobCodec, JobFileIsReplacedWholeAndReadByItsKind) {
    testing::TempDir dir;
    const auto path = dir / "image.qpx";
    write_job_file(path, encode_wizard_job(mixed_mode_job()));
    CBuildEditor e;
    e.m_strContainerPath = "/x.qim";
    write_job_file(path, encode_editor_job(e));
    // The second write replaced the first and left no temporary file behind in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    const Job job = read_job_file(path);
    ASSERT_TRUE(std::holds_alternative<CBuildEditor>(job));
    EXPECT_EQ(std::get<CBuildEditor>(job).m_strContainerPath, "/x.qim");
    EXPECT_THROW(read_job_file(dir / "missing.qpx"), JobFileError);
    // Writing into a folder that does not exist must throw rather than fail silently.
    EXPECT_THROW(write_job_file(dir / "no-folder" / "image.qpx", std::vector<std::uint8_t>{1}), JobFileError);
}

TEST(JobRecount, CountsSelectedTracksAndSectorSizes) {
    CBuildInfo j = mixed_mode_job();
    EXPECT_EQ(j.m_nDataSectors, 1000);
    EXPECT_EQ(j.m_nAudioSectors, 300);
    EXPECT_EQ(j.m_nAudioBytesPerSector, 2352);
    // Deselecting the audio track removes it from the copied count but not from the disc's count.
    j.m_trackOrder[1].selected = 0;
    j.m_nDiscType = disc_type::korrektur2;
    j.m_waveFormat.average_bytes_per_second = 88200;
    // korrektur2 switches the data sector size to 2352, and halving the rate halves the audio
    // bytes per sector to 1176.
    recount(j);
    EXPECT_EQ(j.m_nAudioTracks, 0);
    EXPECT_EQ(j.m_nDiscAudioTracks, 1);
    EXPECT_EQ(j.m_nDataSectorSize, 2352);
    EXPECT_EQ(j.m_nAudioBytesPerSector, 1176);
}

}  // namespace
}  // namespace qpx::writer
