/*
 * Parses the catalogue line by line into two maps. entries_ keeps both languages of each id, and
 * texts_ keeps only the chosen language's text, which text() looks up. A bad line throws
 * std::invalid_argument naming its one-based line number. fill_placeholders does the "%s" filling
 * for format and for any other text.
 */
#include "messages/string_table.h"

#include <charconv>
#include <stdexcept>

namespace qpx::ui {
namespace {

std::string unescape(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Only "\n" and "\t" are escapes; any other backslash, including a final one, is copied as
        // it is.
        if (field[i] == '\\' && i + 1 < field.size() && (field[i + 1] == 'n' || field[i + 1] == 't')) {
            text += field[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::invalid_argument malformed(int line_number, const std::string& why) {
    return std::invalid_argument("string table line " + std::to_string(line_number) + " " + why);
}

}  // namespace

StringTable::StringTable(std::string_view catalogue_text) : StringTable(catalogue_text, language_from_environment()) {}

StringTable::StringTable(std::string_view catalogue_text, Language language) : language_(language) {
    std::size_t pos = 0;
    int line_number = 0;
    while (pos < catalogue_text.size()) {
        std::size_t end = catalogue_text.find('\n', pos);
        if (end == std::string_view::npos) end = catalogue_text.size();
        std::string_view line = catalogue_text.substr(pos, end - pos);
        // After the last line, when it has no line feed, pos goes past the size and the loop ends.
        pos = end + 1;
        ++line_number;
        // Strips a carriage return so that CRLF catalogues parse the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t tab = line.find('\t');
        int id = 0;
        // With no tab the range is empty and from_chars fails. ptr must stop exactly at the tab,
        // so "12x\t..." is refused as well.
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + (tab == std::string_view::npos ? 0 : tab), id);
        if (tab == std::string_view::npos || ec != std::errc() || ptr != line.data() + tab)
            throw malformed(line_number, "is malformed");
        std::string_view rest = line.substr(tab + 1);
        std::size_t second = rest.find('\t');
        // Two tabs (English and German) are allowed; a third tab means a third text.
        if (second != std::string_view::npos && rest.find('\t', second + 1) != std::string_view::npos)
            throw malformed(line_number, "has more than two texts");
        Entry entry;
        entry.english = unescape(rest.substr(0, second));
        // A single text serves both languages: "7\tOK" gives "OK" in each.
        entry.german = second == std::string_view::npos ? entry.english : unescape(rest.substr(second + 1));
        std::string shown = language == Language::German ? entry.german : entry.english;
        // A repeated id throws, and the first occurrence is kept until then.
        if (!entries_.emplace(id, std::move(entry)).second)
            throw malformed(line_number, "repeats id " + std::to_string(id));
        texts_.emplace(id, std::move(shown));
    }
}

const std::string& StringTable::text(int id) const {
    auto it = texts_.find(id);
    if (it != texts_.end()) return it->second;
    // Stored in a mutable member so that a reference can be returned: text(5) gives "#5". The next
    // miss overwrites it, which changes what an earlier returned reference shows.
    missing_ = "#" + std::to_string(id);
    return missing_;
}

std::string StringTable::format(int id, const std::vector<std::string>& args) const {
    return fill_placeholders(text(id), args);
}

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' at the end, or followed by anything other than 's' or '%', is copied unchanged.
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                // Each "%s" uses up one argument even when none is left: "%s-%s" with {"a"} gives
                // "a-". Arguments left over are ignored.
                if (next < args.size()) out += args[next];
                ++next;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace qpx::ui
