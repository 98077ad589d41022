/*
 * Tests StringTable, which reads a catalogue of tab-separated lines: numeric id, then English
 * text, then optional German text. The tests check that texts are kept verbatim and placeholders
 * are filled from the left. They check that a malformed catalogue is rejected with an exception
 * naming its line. They check that the process locale decides which language column is shown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "messages/string_table.h"

namespace qpx::ui {
namespace {

TEST(StringTable, KeepsTextsExactlyAndFillsPlaceholdersInOrder) {
    // The catalogue mixes a '#' comment line, a blank line, a CRLF ending and backslash and
    // percent escapes.
    StringTable table(
        "# comment\n"
        "61245\tDie virtuelle CD  '%s' wurde nicht eingelegt.\r\n"
        "\n"
        "61246\tDie virtuelle CD '%s' in das Laufwerk '%s' einlegen.\n"
        "7\tZwei\\nZeilen, 100%% sicher");
    // The trailing carriage return is dropped, but both blanks inside the text survive.
    EXPECT_EQ(table.text(61245), "Die virtuelle CD  '%s' wurde nicht eingelegt.") << "double blank kept";
    EXPECT_EQ(table.format(61246, {"Spiel", "G:"}), "Die virtuelle CD 'Spiel' in das Laufwerk 'G:' einlegen.");
    // format() turns the escaped "\n" into a newline and "%%" into "%", while text() returns the
    // raw entry.
    EXPECT_EQ(table.format(7), "Zwei\nZeilen, 100% sicher");
    // With two placeholders and one argument, the second placeholder becomes empty and the
    // argument's own "%s%s" is inserted literally.
    EXPECT_EQ(table.format(61246, {"%s%s"}), "Die virtuelle CD '%s%s' in das Laufwerk '' einlegen.")
        << "arguments are never interpreted";
    // An unknown id yields "#" followed by the id rather than throwing.
    EXPECT_EQ(table.text(1), "#1");
    EXPECT_FALSE(table.contains(1));
}

TEST(StringTable, MalformedTablesAreRefusedNamingTheLine) {
    struct Case {
        const char* catalogue;
        const char* line;
    };
    // The cases are: a line without a tab, a non-numeric id, a duplicate id (the blank line still
    // counts toward the line number), and more than two text columns.
    for (const Case& c : {Case{"# texts\n1\tok\tgut\n61245 no tab\n", "line 3 "},
                          Case{"x\ttext\n", "line 1 "},
                          Case{"1\ta\n\n1\tb\n", "line 3 "},
                          Case{"1\ta\tb\tc\n", "line 1 "}}) {
        try {
            StringTable table(c.catalogue, Language::English);
            ADD_FAILURE() << "accepted: " << c.catalogue;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
        }
    }
}

// The locale's language picks the column: German only when the messages
// category names German, in the C library's order of precedence.
TEST(StringTable, ShowsTheLanguageTheLocaleAsksFor) {
    const char* catalogue = "61211\tYes\tJa\n61212\tSame in both\n";
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* shown;
    };
    // An empty LC_ALL is skipped in favour of LC_MESSAGES, and a non-empty LC_ALL overrides LANG.
    // "deu" does not count as German, but "de_CH@euro" does.
    for (const Case& c : {Case{nullptr, nullptr, "de_DE.UTF-8", "Ja"}, Case{nullptr, nullptr, "C", "Yes"},
                          Case{nullptr, nullptr, "en_GB.UTF-8", "Yes"}, Case{nullptr, nullptr, nullptr, "Yes"},
                          Case{"", "de_AT", "C", "Ja"}, Case{"C.UTF-8", "de_DE", "de_DE", "Yes"},
                          Case{"de_CH@euro", nullptr, "en_US", "Ja"}, Case{nullptr, nullptr, "deu", "Yes"}}) {
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (auto [name, value] : vars) value ? setenv(name, value, 1) : unsetenv(name);
        StringTable table(catalogue);
        EXPECT_EQ(table.text(61211), c.shown) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
        // An entry with only one column shows the same text in either language.
        EXPECT_EQ(table.text(61212), "Same in both");
    }
    // The variables are cleared so that later tests do not inherit the last case's locale.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

}  // namespace
}  // namespace qpx::ui
