// libFuzzer target: the reader of stored compilations (tree section,
// document and item list). Any input may be refused, but only with an
// ArchiveError; a tree that is accepted stores again into bytes that read
// back and store identically.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qpx/compilation/archive.h"
#include "qpx/compilation/stored_forms.h"

using namespace qpx::compilation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        auto root = load_tree_section(input);
        const auto stored = store_tree_section(*root);
        auto again = load_tree_section(stored);
        if (store_tree_section(*again) != stored) std::abort();
    } catch (const ArchiveError&) {
    }
    try {
        load_document(input);
    } catch (const ArchiveError&) {
    }
    try {
        auto items = load_item_list(input);
        std::vector<CFileInfo*> pointers;
        for (auto& item : items) pointers.push_back(item.get());
        load_item_list(store_item_list(pointers));
    } catch (const ArchiveError&) {
    }
    return 0;
}
