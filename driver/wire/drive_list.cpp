/*
 * Splits the ";"-separated drive list into views and writes it back out. Every query and edit goes
 * through entries(), so all callers share one splitting rule, and every rewrite goes through
 * format(), which ends each entry with ";". The views that entries() returns point into the
 * caller's list text and are valid only while that text lives.
 */
#include "wire/drive_list.h"

namespace qpx::wire::drive_list {

std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    // The loop stops once begin passes the last ";", so a trailing ";" adds no empty entry: ";;"
    // gives two empty entries, not three.
    while (begin < list.size()) {
        const std::size_t end = list.find(';', begin);
        // No ";" is left, so the tail is a last entry written without its ";": "/c/a.qim" gives
        // one entry.
        if (end == std::string_view::npos) {
            out.push_back(list.substr(begin));
            break;
        }
        out.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

std::size_t entry_count(std::string_view list) { return entries(list).size(); }

std::optional<std::string_view> entry(std::string_view list, std::size_t k) {
    const auto all = entries(list);
    if (k >= all.size()) return std::nullopt;
    return all[k];
}

std::optional<std::string> container_of(std::string_view list, std::size_t k) {
    const auto e = entry(list, k);
    if (!e || !names_container(*e)) return std::nullopt;
    return std::string(*e);
}

std::string format(const std::vector<std::string_view>& entries) {
    std::string out;
    for (std::string_view e : entries) {
        out += e;
        out += ';';
    }
    return out;
}

std::optional<std::string> with_entry(std::string_view list, std::size_t k, std::string_view text) {
    auto all = entries(list);
    if (k >= all.size()) return std::nullopt;
    all[k] = text;
    return format(all);
}

std::string resized(std::string_view old, std::size_t drives) {
    auto all = entries(old);
    // Shrinking drops the later entries. Growing adds empty views, each written as a bare ";", so
    // two entries resized to 3 give "/c/a.qim;/c/b.qim;;".
    all.resize(drives);
    return format(all);
}

}  // namespace qpx::wire::drive_list
