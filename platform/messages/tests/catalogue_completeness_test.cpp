// Every program's catalogue names each text in English and in German: a text
// missing in one language would show the wrong language or an empty label.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/string_table.h"

#ifdef QPX_HAS_cmd_CATALOGUE
extern const char cmd_catalogue[];
#endif
#ifdef QPX_HAS_player_CATALOGUE
extern const char player_catalogue[];
#endif
#ifdef QPX_HAS_manager_CATALOGUE
extern const char manager_catalogue[];
#endif

namespace qpx::ui {
namespace {

std::vector<std::pair<std::string, const char*>> catalogues() {
    std::vector<std::pair<std::string, const char*>> all;
#ifdef QPX_HAS_cmd_CATALOGUE
    all.emplace_back("cmd", cmd_catalogue);
#endif
#ifdef QPX_HAS_player_CATALOGUE
    all.emplace_back("player", player_catalogue);
#endif
#ifdef QPX_HAS_manager_CATALOGUE
    all.emplace_back("manager", manager_catalogue);
#endif
    return all;
}

TEST(Catalogues, EveryEntryHasAnEnglishAndAGermanText) {
    ASSERT_FALSE(catalogues().empty());
    for (const auto& [program, text] : catalogues()) {
        SCOPED_TRACE(program);
        const StringTable table(text, Language::English);
        EXPECT_FALSE(table.entries().empty());
        for (const auto& [id, entry] : table.entries()) {
            EXPECT_FALSE(entry.english.empty()) << id;
            EXPECT_FALSE(entry.german.empty()) << id;
        }
        // Each entry gives both columns itself, so no text silently stands
        // in for the other language.
        std::istringstream lines{std::string(text)};
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            if (line.empty() || line[0] == '#') continue;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << "line " << number << ": " << line;
        }
    }
}

}  // namespace
}  // namespace qpx::ui
