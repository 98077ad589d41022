// The drive list: the text naming the container of every emulated drive,
// kept in the registry value ContainerFiles. Writers end every entry with
// ";" ("/c/a.qim;;/c/c.qim;" is three drives, the second empty). The one rule
// every reader follows: entry k is the text between the k-th and (k+1)-th
// ";"; text after the last ";" is one more entry when it is not empty (a
// list written without its final ";"), and nothing when it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::wire::drive_list {

// Every entry of the list, in drive order.
std::vector<std::string_view> entries(std::string_view list);

std::size_t entry_count(std::string_view list);

// Entry k; nothing beyond the list's end.
std::optional<std::string_view> entry(std::string_view list, std::size_t k);

// Whether an entry names a container: at least two characters (an absolute path).
inline bool names_container(std::string_view entry) { return entry.size() >= 2; }

// The container entry k names; nothing when it is empty or beyond the end.
std::optional<std::string> container_of(std::string_view list, std::size_t k);

// The list written out, every entry ended by ";".
std::string format(const std::vector<std::string_view>& entries);

// The list with entry k replaced by `text` (written out anew); nothing when
// the list has no entry k.
std::optional<std::string> with_entry(std::string_view list, std::size_t k, std::string_view text);

// The list with exactly `drives` entries taken from `old` (missing ones empty).
std::string resized(std::string_view old, std::size_t drives);

}  // namespace qpx::wire::drive_list
