// The three stored forms of a compilation, all in the object archive
// (archive.h): the editor document, the tree section at the end of an editor
// build job, and a list of items (clipboard and drag data).
//
// Loading returns the items with their parent links set; the caller then
// refreshes them (Refresh(true)) before sizes are used. A malformed form
// throws ArchiveError and yields nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qpx/compilation/items.h"

namespace qpx::compilation {

inline constexpr std::string_view kArchiveIdentification = "Norbeck RUR Archive V1.0";

// The document: identification string and root body. Audio tracks lose their
// cache file first (cached wave files do not outlive an editor session).
std::vector<std::uint8_t> store_document(CRootInfo& root);
// Reads one string (not compared) and the root body.
std::unique_ptr<CRootInfo> load_document(std::span<const std::uint8_t> bytes);

// The root body alone, with the audio tracks' cache fields as they are.
std::vector<std::uint8_t> store_tree_section(CRootInfo& root);
// The root body from `offset` to the end of `bytes`.
std::unique_ptr<CRootInfo> load_tree_section(std::span<const std::uint8_t> bytes, std::size_t offset = 0);

// A list of items: count, then one reference per item.
std::vector<std::uint8_t> store_item_list(std::span<CFileInfo* const> items);
std::vector<std::unique_ptr<CFileInfo>> load_item_list(std::span<const std::uint8_t> bytes);

// A whole file's bytes (regular files only); throws std::runtime_error naming the cause.
std::vector<std::uint8_t> read_stored_file(const std::filesystem::path& path);

}  // namespace qpx::compilation
