/*
 * Checks a cue sheet's text before libcdio reads it, and lists the CDTEXTFILE names the sheet
 * gives. Each line is split into words, and the FILE, TRACK and INDEX statements are fed in sheet
 * order to a SheetChecker. The checker keeps the file and track counts, the last index number and
 * sector, and the current track's start. The first fault found is returned with its line number,
 * and finish() then checks what only the end of the sheet can show. Index positions are MM:SS:FF
 * times turned into sectors and compared with the number of whole 2352-byte sectors in the track
 * file.
 */
#include "discs/cue_sheet_check.h"

#include <charconv>

#include "discs/disc_source.h"

namespace qpx::cdrom {
namespace {

// libcdio reads the sheet with fgets into a 4096-byte line; a longer line
// would be split into two statements it reads differently from us.
constexpr std::size_t kMaxLineLength = 4000;
// Both limits match the one- or two-digit numbers that parse_small_number accepts.
constexpr int kMaxTracks = 99;
constexpr int kMaxIndex = 99;
// A carriage return counts as a delimiter, so the CR of a CRLF line end never ends up inside a
// word.
constexpr std::string_view kWordDelimiters = " \t\r";
// libcdio takes a file name up to the next quote, tab or line end.
constexpr std::string_view kNameDelimiters = "\"\t\r";

// Splits the text into words the way libcdio does, remembering where the
// text after the keyword starts (file names are cut differently).
struct Statement {
    // Every run of non-delimiters in the line, in order; words[0] is the keyword.
    std::vector<std::string_view> words;
    // Starts one character after the first word, so any further leading delimiters are kept; it is
    // empty when the keyword ends the line.
    std::string_view after_keyword;
};

Statement split(std::string_view line) {
    Statement st;
    std::size_t pos = 0;
    while (true) {
        pos = line.find_first_not_of(kWordDelimiters, pos);
        if (pos == std::string_view::npos) break;
        const std::size_t end = line.find_first_of(kWordDelimiters, pos);
        st.words.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        // Only the first word sets after_keyword, and substr(end + 1) skips exactly the one
        // delimiter that ends it.
        if (st.words.size() == 1)
            st.after_keyword = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return st;
}

// Skips leading quote, tab and CR characters, then takes everything up to the next one, so spaces
// inside the name stay: `"my disc.cdt"` gives `my disc.cdt`. The result is empty when nothing but
// those characters remains.
std::string_view quoted_name(std::string_view rest) {
    const std::size_t start = rest.find_first_not_of(kNameDelimiters);
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    return rest.substr(0, rest.find_first_of(kNameDelimiters));
}

// Accepts one or two characters that from_chars reads in full as a number from 0 to max. '7' and
// '07' both give 7, while '-1' fails the range test and '100' fails the length test.
bool parse_small_number(std::string_view word, int max, int& out) {
    if (word.empty() || word.size() > 2) return false;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && ptr == word.data() + word.size() && out >= 0 && out <= max;
}

bool parse_digits(std::string_view word, std::size_t min_len, std::size_t max_len, std::uint32_t& out) {
    if (word.size() < min_len || word.size() > max_len) return false;
    // Only digits are allowed, so from_chars below cannot fail, and at most three digits keep the
    // value far below 32-bit overflow.
    for (char c : word)
        if (c < '0' || c > '9') return false;
    std::from_chars(word.data(), word.data() + word.size(), out);
    return true;
}

// MM:SS:FF, 75 frames a second: the sector position in the track file.
bool parse_position(std::string_view word, std::uint32_t& sector) {
    const std::size_t first = word.find(':');
    const std::size_t second = first == std::string_view::npos ? first : word.find(':', first + 1);
    // Two colons are needed; a third colon in the frames part fails the digit check.
    if (second == std::string_view::npos) return false;
    std::uint32_t m = 0, s = 0, f = 0;
    if (!parse_digits(word.substr(0, first), 1, 3, m) || !parse_digits(word.substr(first + 1, second - first - 1), 2, 2, s) ||
        !parse_digits(word.substr(second + 1), 2, 2, f) || s >= 60 || f >= 75)
        return false;
    // For example, 01:02:03 gives (1×60+2)×75+3 = 4653. The largest accepted time, 999:59:74,
    // gives 4,499,999.
    sector = (m * 60 + s) * 75 + f;
    return true;
}

// Only 2352-byte modes can be served, because every track is read as 2352-byte sectors from one
// file.
bool is_readable_mode(std::string_view mode) {
    return mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352";
}

// Holds the state of one pass through a sheet: feed statements in sheet order, then call finish()
// once.
class SheetChecker {
public:
    // Trailing bytes that do not fill a sector are not counted: a 5000-byte file holds 2 sectors.
    explicit SheetChecker(std::uint64_t track_file_size) : sectors_(track_file_size / kRawSectorSize) {}

    // An empty result: the statement is sound so far.
    std::string statement(const Statement& st) {
        // The caller skips lines without words, so words[0] exists here. Keywords other than these
        // three pass unchecked.
        const std::string_view keyword = st.words[0];
        if (keyword == "FILE") return file();
        if (keyword == "TRACK") return track(st);
        if (keyword == "INDEX") return index(st);
        return {};
    }

    // Closes the last track, which no later TRACK statement closes.
    std::string finish() {
        if (tracks_ == 0) return "the sheet names no track";
        return end_of_track();
    }

private:
    std::string file() {
        // The count rises before the test, so any second FILE fails wherever it stands.
        if (++files_ > 1)
            return "a second FILE: every track must be in the one track file read under the sheet's name";
        if (tracks_ > 0) return "FILE comes after the first TRACK";
        return {};
    }

    std::string track(const Statement& st) {
        if (files_ == 0) return "TRACK before any FILE";
        // Closing the previous track first means it must have had its INDEX 01 before the next
        // TRACK.
        if (std::string why = end_of_track(); !why.empty()) return why;
        // Tested before the number is parsed, so a hundredth TRACK is refused here whatever number
        // it carries.
        if (tracks_ == kMaxTracks) return "more than 99 tracks";
        int number = 0;
        if (st.words.size() < 3 || !parse_small_number(st.words[1], kMaxTracks, number))
            return "TRACK needs a number from 1 to 99 and a mode";
        // Track numbers must run 1, 2, 3 and so on, with no gap or repeat.
        if (number != tracks_ + 1)
            return "track " + std::string(st.words[1]) + " out of order (expected track " +
                   std::to_string(tracks_ + 1) + ")";
        if (!is_readable_mode(st.words[2]))
            return "tracks of mode " + std::string(st.words[2]) +
                   " cannot be read; only AUDIO, MODE1/2352 and MODE2/2352 tracks can";
        ++tracks_;
        // Index order and INDEX 01 are judged per track. last_sector_ and any_index_ are not
        // reset, so positions must keep rising across tracks.
        last_index_number_ = -1;
        has_index_01_ = false;
        return {};
    }

    std::string index(const Statement& st) {
        if (tracks_ == 0) return "INDEX before any TRACK";
        int number = 0;
        std::uint32_t sector = 0;
        // Exactly three words are required, so trailing text after the position is refused.
        if (st.words.size() != 3 || !parse_small_number(st.words[1], kMaxIndex, number))
            return "INDEX needs a number from 00 to 99 and a position MM:SS:FF";
        if (!parse_position(st.words[2], sector))
            return "INDEX position '" + std::string(st.words[2]) + "' is not MM:SS:FF (seconds below 60, frames below 75)";
        // Because last_index_number_ starts at -1 for each track, INDEX 00 may come first; a
        // repeated number is refused.
        if (number <= last_index_number_)
            return "INDEX " + std::string(st.words[1]) + " of track " + std::to_string(tracks_) +
                   " comes after INDEX " + std::to_string(last_index_number_) + ": indexes out of order";
        // INDEX 00 may come before INDEX 01, but indexes 02 and higher need 01 first.
        if (number > 1 && !has_index_01_)
            return "INDEX " + std::string(st.words[1]) + " of track " + std::to_string(tracks_) + " before its INDEX 01";
        // Equal positions pass here; a zero-length track is caught only at INDEX 01 below.
        if (any_index_ && sector < last_sector_)
            return "INDEX " + std::string(st.words[1]) + " of track " + std::to_string(tracks_) + " at " +
                   std::string(st.words[2]) + " goes back before the INDEX above it";
        // The position must name a whole sector inside the file: with 2 sectors, 00:00:01 passes
        // and 00:00:02 fails.
        if (sector >= sectors_)
            return "INDEX " + std::string(st.words[1]) + " of track " + std::to_string(tracks_) + " at " +
                   std::string(st.words[2]) + " (sector " + std::to_string(sector) +
                   ") lies past the end of the track file (" + std::to_string(sectors_) + " sectors)";
        if (number == 1) {
            // The backward check above allows an equal position, so this catches a track whose
            // INDEX 01 equals the previous track's start, even when an INDEX 00 sits between them.
            if (tracks_ > 1 && sector <= previous_start_)
                return "track " + std::to_string(tracks_) + " starts where track " + std::to_string(tracks_ - 1) +
                       " starts: a track needs at least one sector";
            has_index_01_ = true;
            previous_start_ = sector;
        }
        last_index_number_ = number;
        last_sector_ = sector;
        any_index_ = true;
        return {};
    }

    std::string end_of_track() const {
        if (tracks_ > 0 && !has_index_01_) return "track " + std::to_string(tracks_) + " has no INDEX 01";
        return {};
    }

    // The number of whole sectors in the track file, the upper bound for index positions.
    std::uint64_t sectors_;
    int files_ = 0;
    int tracks_ = 0;
    int last_index_number_ = -1;
    bool has_index_01_ = false;
    bool any_index_ = false;
    // The position of the latest INDEX anywhere in the sheet, not just the latest in the current
    // track.
    std::uint32_t last_sector_ = 0;
    // The current track's INDEX 01 position, which the next track's INDEX 01 must exceed.
    std::uint32_t previous_start_ = 0;
};

// Calls `each(line_number, line)` for every line; stops at the first
// non-empty answer and returns it.
template <typename Each>
std::string for_each_line(std::string_view text, Each each) {
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still visited, and a trailing newline adds no empty
        // line. Numbering starts at 1.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (std::string why = each(number, line); !why.empty()) return why;
    }
    return {};
}

}  // namespace

std::optional<std::string> cue_sheet_fault(std::string_view text, std::uint64_t track_file_size) {
    if (text.size() > kMaxCueSheetSize) return "the cue sheet is larger than any cue sheet (over 1 MiB)";
    if (text.find('\0') != std::string_view::npos) return "the cue sheet is not text (it holds NUL bytes)";
    // Without a whole sector, sectors_ would be 0 and every index would lie past the end.
    if (track_file_size < kRawSectorSize) return "the track file holds not even one 2352-byte sector";
    SheetChecker checker(track_file_size);
    std::string why = for_each_line(text, [&](int number, std::string_view line) -> std::string {
        // This is refused before splitting, as kMaxLineLength requires.
        if (line.size() > kMaxLineLength) return "line " + std::to_string(number) + ": longer than any cue sheet line";
        const Statement st = split(line);
        // Blank and whitespace-only lines are skipped.
        if (st.words.empty()) return {};
        if (std::string fault = checker.statement(st); !fault.empty())
            return "line " + std::to_string(number) + ": " + fault;
        return {};
    });
    // finish() runs only when no line has failed.
    if (why.empty()) why = checker.finish();
    if (why.empty()) return std::nullopt;
    return why;
}

std::vector<std::string> cue_sheet_text_files(std::string_view text) {
    std::vector<std::string> names;
    for_each_line(text, [&](int, std::string_view line) -> std::string {
        // This function does not judge the sheet, so long lines are cut to the same limit rather
        // than refused. Every answer is empty, so every line is visited.
        const Statement st = split(line.substr(0, kMaxLineLength));
        if (!st.words.empty() && st.words[0] == "CDTEXTFILE") {
            const std::string_view name = quoted_name(st.after_keyword);
            // Empty names are dropped; repeated names are kept in order.
            if (!name.empty()) names.emplace_back(name);
        }
        return {};
    });
    return names;
}

}  // namespace qpx::cdrom
