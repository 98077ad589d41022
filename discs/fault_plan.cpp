/*
 * Turns a fault plan file into a FaultPlan. load_fault_plan reads the text with read_plan_text,
 * which opens only a regular file and stops past kMaxPlanSize, then hands it with the file's
 * folder to parse_fault_plan. That cuts the text into lines, drops "#" comments and blank lines,
 * and gives each line's first word and its rest to parse_directive, which sets one part of the
 * plan or returns why it cannot. The first bad line ends parsing with its number in the error.
 */
#include "discs/fault_plan.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "files/safe_open.h"

namespace qpx::cdrom {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits off the first word of `rest`.
std::string_view next_word(std::string_view& rest) {
    rest = trim(rest);
    // Only a blank or a tab ends a word: "  16 20" gives the word "16" and leaves " 20" in rest,
    // and a word with nothing after it leaves rest empty.
    const auto end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return word;
}

template <typename T>
bool parse_number(std::string_view word, T& out) {
    if (word.empty()) return false;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    // The whole word must be a number: "16x" stops short of its end and is refused, and so is a
    // value out of T's range; for the int fields "-1" parses, which is why those callers refuse
    // negatives themselves.
    return ec == std::errc() && ptr == word.data() + word.size();
}

std::filesystem::path resolve(std::string_view path, const std::filesystem::path& base_dir) {
    std::filesystem::path p{std::string(path)};
    return p.is_absolute() ? p : base_dir / p;
}

// Parses one directive; an empty result means it was understood.
std::string parse_directive(std::string_view keyword, std::string_view rest, const std::filesystem::path& base,
                            FaultPlan& plan) {
    if (keyword == "disc") {
        // The rest of the line is the path, so it may hold blanks; a second disc line replaces the
        // first.
        rest = trim(rest);
        if (rest.empty()) return "disc needs an image path";
        plan.disc = resolve(rest, base);
        return {};
    }
    if (keyword == "journal") {
        rest = trim(rest);
        if (rest.empty()) return "journal needs a file path";
        plan.journal = resolve(rest, base);
        return {};
    }
    if (keyword == "unreadable") {
        SectorRange range;
        if (!parse_number(next_word(rest), range.first)) return "unreadable needs a first sector";
        std::string_view last = next_word(rest);
        // LAST defaults to FIRST, so "unreadable 16" marks the single sector 16, while "unreadable
        // 20 16" is refused.
        range.last = range.first;
        if (!last.empty() && !parse_number(last, range.last)) return "unreadable: the last sector is not a number";
        if (range.last < range.first) return "unreadable: the last sector comes before the first";
        if (!trim(rest).empty()) return "unreadable: unexpected text after the range";
        plan.unreadable.push_back(range);
        return {};
    }
    if (keyword == "fails") {
        FlakySector flaky;
        if (!parse_number(next_word(rest), flaky.sector)) return "fails needs a sector";
        if (!parse_number(next_word(rest), flaky.failures) || flaky.failures < 0)
            return "fails needs a number of failures";
        if (!trim(rest).empty()) return "fails: unexpected text after the count";
        plan.flaky.push_back(flaky);
        return {};
    }
    if (keyword == "not-ready") {
        if (!parse_number(next_word(rest), plan.not_ready_accesses) || plan.not_ready_accesses < 0)
            return "not-ready needs a number of accesses";
        if (!trim(rest).empty()) return "not-ready: unexpected text after the count";
        return {};
    }
    if (keyword == "swap-after") {
        DiscSwap swap;
        if (!parse_number(next_word(rest), swap.after_accesses) || swap.after_accesses < 0)
            return "swap-after needs a number of accesses";
        rest = trim(rest);
        if (rest.empty()) return "swap-after needs an image path";
        swap.disc = resolve(rest, base);
        // Only one swap is kept; a later swap-after line replaces the earlier one.
        plan.swap = swap;
        return {};
    }
    return "unknown directive '" + std::string(keyword) + "'";
}

// Plans are a few lines; a larger file is not one.
constexpr std::size_t kMaxPlanSize = 1 << 20;

// Reads the plan without blocking on a FIFO or device put in its place.
bool read_plan_text(const std::filesystem::path& file, std::string& text, std::string& error) {
    std::error_code ec;
    const int fd = files::open_regular_file(file, ec);
    if (fd < 0) {
        error = ec.message();
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A failed read records errno's message, and a chunk that would take the text past
        // kMaxPlanSize is refused before it is appended; either ends the loop, as does a read of
        // zero bytes at the end of the file.
        if (n < 0) error = std::error_code(errno, std::generic_category()).message();
        else if (text.size() + static_cast<std::size_t>(n) > kMaxPlanSize) error = "larger than any fault plan";
        if (n <= 0 || !error.empty()) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error.empty();
}

}  // namespace

bool parse_fault_plan(std::string_view text, const std::filesystem::path& base_dir, FaultPlan& out,
                      std::string& error) {
    // The plan is reset first so nothing of an earlier plan is kept; on failure it holds the
    // directives read up to the bad line.
    out = FaultPlan{};
    int line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line_number;
        // A "#" anywhere ends the line's text, so no path in a plan can contain one.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::string_view rest = line;
        const std::string_view keyword = next_word(rest);
        // Blank and comment-only lines are skipped but still counted, so the numbers in errors
        // match the file's lines.
        if (keyword.empty()) continue;
        if (std::string why = parse_directive(keyword, rest, base_dir, out); !why.empty()) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        }
    }
    if (out.disc.empty()) {
        error = "the plan names no disc";
        return false;
    }
    return true;
}

bool load_fault_plan(const std::filesystem::path& file, FaultPlan& out, std::string& error) {
    std::string text;
    if (!read_plan_text(file, text, error)) {
        error = file.string() + ": cannot read the fault plan: " + error;
        return false;
    }
    if (!parse_fault_plan(text, file.parent_path(), out, error)) {
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

bool is_fault_plan_path(const std::filesystem::path& path) { return path.extension() == kFaultPlanExtension; }

}  // namespace qpx::cdrom
