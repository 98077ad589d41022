/*
 * Tests the activity-log helpers against exact text. format_summary is checked on the German body
 * for four job and outcome combinations, and disc_format_text on each disc type code, plus an
 * unknown code in English. duration_text is checked past 99 hours, and append_to_log on creating,
 * appending and skipping a path it cannot open. German texts come from one shared string table,
 * and every summary case starts from the same mixed-mode job, changing only what it needs.
 */
#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

// The string data both tables are built from; being extern, it is linked in from another
// translation unit.
extern const char qpxwrite_strings[];

namespace qpx::writer {
namespace {

// The function-local static builds the table once, on first call, and every test shares it.
const ui::StringTable& german() {
    static const ui::StringTable t(qpxwrite_strings, ui::Language::German);
    return t;
}

// Base job: mixed-mode disc, maximal compression, one data and eleven audio tracks, both kinds
// copied.
CBuildInfo mixed_mode_job() {
    CBuildInfo j;
    j.m_strSourceName = "/dev/sr0 - [DISC]";
    j.m_nDiscType = disc_type::mixed_mode;
    j.m_nCompression = compression::maximal;
    j.m_bCopyData = true;
    j.m_bCopyAudio = true;
    j.m_nDataTracks = 1;
    j.m_nAudioTracks = 11;
    return j;
}

// The summary without its first line, which carries the local date and time.
std::string body(const std::string& summary) { return summary.substr(summary.find("\r\n") + 2); }

TEST(ActivityLog, SummaryLinesForEachKindOfJob) {
    CBuildInfo data_only = mixed_mode_job();
    data_only.m_bCopyAudio = false;
    CBuildInfo korrektur = mixed_mode_job();
    korrektur.m_nDiscType = disc_type::korrektur1;
    korrektur.m_bCopyAudio = false;
    korrektur.m_nAudioTracks = 0;
    korrektur.m_nCompression = compression::none;
    // Every non-editor case starts with these two lines: 3723 seconds is 1 h 2 min 3 s, shown as
    // 01:02:03, then the container path.
    const std::string head = "Dauer\t\t: 01:02:03\r\nContainerdatei\t: /c/d.qim\r\n";
    struct Case {
        const char* name;
        CBuildInfo job;
        BuildOutcome outcome;
        std::string expected;
    };
    // The cancelled case also sets failed, yet expects the cancel message, so cancelling wins.
    // Audio lines appear only when audio is copied, and the editor case has no source lines at
    // all.
    const Case cases[] = {
        {"whole mixed-mode CD", mixed_mode_job(), {false, 3723, "/c/d.qim", false, false},
         head + "Quell-CD\t\t: /dev/sr0 - [DISC]\r\nCD Format\t: Mixed Mode CD (Data/Audio)\r\n"
                "Datenspuren\t: 1\r\nKopiermethode\t: Normal\r\nKompression\t: Maximal\r\n"
                "Audiospuren\t: 11\r\nAudio Format\t:PCM, 44.100 kHz, 16 Bit, Stereo\r\n"
                "Die virtuelle CD wurde erstellt!\r\n\r\n"},
        {"data track of a mixed-mode CD", data_only, {false, 3723, "/c/d.qim", false, true},
         head + "Quell-CD\t\t: /dev/sr0 - [DISC]\r\nCD Format\t: Mixed Mode CD (Data/Audio)\r\n"
                "Datenspuren\t: 1\r\nKopiermethode\t: Normal\r\nKompression\t: Maximal\r\n"
                "Das Erstellen der virtuellen CD ist fehlgeschlagen!\r\n\r\n"},
        {"correcting copy, cancelled", korrektur, {false, 3723, "/c/d.qim", true, true},
         head + "Quell-CD\t\t: /dev/sr0 - [DISC]\r\nCD Format\t: Single Data Track\r\n"
                "Datenspuren\t: 1\r\nKopiermethode\t: Korrektur 1\r\nKompression\t: Keine\r\n"
                "Das Erstellen der virtuellen CD wurde vom Benutzer abgebrochen!\r\n\r\n"},
        {"editor job", mixed_mode_job(), {true, 3723, "/c/d.qim", false, false},
         "Erzeugen einer vom Editor zusammengestellten Containerdatei.\r\n" + head +
             "Die virtuelle CD wurde erstellt!\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // The date line depends on locale and time zone even at time 0, so only its prefix is
        // checked and body() drops it.
        const std::string summary = format_summary(c.job, c.outcome, german(), 0);
        EXPECT_EQ(summary.rfind("Zusammenfassung vom ", 0), 0u) << c.name;
        EXPECT_EQ(body(summary), c.expected) << c.name;
    }
}

TEST(ActivityLog, DiscFormatTexts) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "Single Data Track"}, {1, "Mixed Mode CD (Data/Audio)"}, {2, "Audio CD"}, {3, "Multisession"},
        {4, "CDI"}, {5, "CDI Bridge"}, {6, "CD-Extra"}, {112, "Mixed Mode CD (Data/Audio)"},
        {7, "*** Unbekanntes CD Format ***"}, {255, "*** Unbekanntes CD Format ***"},
    };
    // 112 gives the same text as 1, while 7 and 255 fall to the unknown text.
    for (auto [type, text] : cases) {
        CBuildInfo j = mixed_mode_job();
        j.m_nDiscType = type;
        EXPECT_EQ(disc_format_text(j, german()), text) << type;
    }
    const ui::StringTable english(qpxwrite_strings, ui::Language::English);
    CBuildInfo j;
    j.m_nDiscType = 200;
    EXPECT_EQ(disc_format_text(j, english), "*** Unknown CD format ***");
    // 360061 seconds is 100 h 1 min 1 s; the hours are neither wrapped nor capped at two digits.
    EXPECT_EQ(duration_text(360000 + 61), "100:01:01");
}

TEST(ActivityLog, FirstSummaryCreatesTheFileLaterOnesAppend) {
    testing::TempDir dir;
    const auto log = dir / "Quoplex.log";
    append_to_log(log, "one\r\n\r\n");
    append_to_log(log, "two\r\n\r\n");
    // Binary mode keeps each CR LF as written.
    std::ifstream in(log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "one\r\n\r\ntwo\r\n\r\n");
    // With the parent folder missing, the append writes nothing and does not create the folder.
    append_to_log(dir / "missing" / "Quoplex.log", "x");  // skipped without a word
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace qpx::writer
