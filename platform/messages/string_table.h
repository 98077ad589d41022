// A program's catalogue of texts: every text by its number, in English and
// in German, kept exactly as it is shown (typos and double blanks included),
// with "%s" placeholders. One catalogue serves the console programs (through
// this class) and the Qt programs (through catalogue_translator.h).
//
// The catalogue has one entry per line: the number, a tab, the English text,
// a tab, the German text. A line with a single text gives it to both
// languages. Lines starting with "#" and empty lines are skipped; "\n" in a
// text stands for a line feed and "\t" for a tab.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "messages/language.h"

namespace qpx::ui {

class StringTable {
public:
    // The texts of the language the environment asks for (language.h).
    // Throws std::invalid_argument naming the line of a malformed entry.
    explicit StringTable(std::string_view catalogue_text);
    StringTable(std::string_view catalogue_text, Language language);

    Language language() const { return language_; }
    bool contains(int id) const { return texts_.count(id) != 0; }
    // The text of `id`; an unknown id gives "#<id>" so a missing text shows.
    const std::string& text(int id) const;
    // The text with each "%s" replaced by the next argument, in order.
    // Arguments are inserted as they are, never interpreted; missing ones
    // leave the placeholder empty, "%%" is a percent sign.
    std::string format(int id, const std::vector<std::string>& args = {}) const;
    // Every entry of the catalogue in both languages, by number.
    struct Entry {
        std::string english;
        std::string german;
    };
    const std::map<int, Entry>& entries() const { return entries_; }

private:
    Language language_;
    std::map<int, Entry> entries_;
    std::map<int, std::string> texts_;
    mutable std::string missing_;
};

// Fills "%s" placeholders of any text the same way.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args);

}  // namespace qpx::ui
