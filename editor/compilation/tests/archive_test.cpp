// The stored form of a compilation, against a tree written out byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qpx/compilation/archive.h"
#include "qpx/compilation/stored_forms.h"

namespace qpx::compilation {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends fields to a hand-made fixture.
struct Fixture {
    // The fixture bytes so far.
    Bytes b;
    Fixture& u8(std::uint8_t v) { b.push_back(v); return *this; }
    // Little-endian: the low byte comes first, so 0x8003 is written as 03 80; u32 writes its two
    // halves in the same order.
    Fixture& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Fixture& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Fixture& text(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    // A single length byte followed by the bytes, so this fits only strings shorter than the 0xFF
    // escape; "Grüße" is 7 bytes in UTF-8.
    Fixture& str(std::string_view s) { return u8(static_cast<std::uint8_t>(s.size())).text(s); }
    // A class description: the 0xFFFF tag, schema 1, a 16-bit name length and the name. With the
    // root written first, the schema's low byte is at offset 12.
    Fixture& new_class(std::string_view name) { return u16(0xFFFF).u16(1).u16(static_cast<std::uint16_t>(name.size())).text(name); }
};

// A fixed value for the time fields, compared after reading.
constexpr std::uint32_t kTime = 0x5F5E1000;

// The audio fields, including the size (4096 * 2048) and the cache flag and file that the test
// checks, then a track table of kTrackTableBytes bytes with byte 9 set to 'S' so its content is
// seen to survive.
void audio_body(Fixture& f) {
    f.str("Song").str("G:/Album").u32(1).u32(kTime).u32(4096 * 2048);
    f.u32(0).u32(1).str("/cache/Song.wav").str("0 4096").u16(2).u16(1);
    f.u8(1).u8(1).u32(4096);  // disc summary
    Bytes table(kTrackTableBytes, 0);
    table[4] = 0x10;
    table[9] = 'S';
    f.b.insert(f.b.end(), table.begin(), table.end());
}

// The root "CD" with a data track (a folder "Grüße" holding one file and an
// exclusion, an empty folder made in the editor) and one audio track.
// Indices: CDataInfo class 1, object 2; CDirInfo 3, 4; CFileInfo 5, 6;
// second folder object 7 (class 3); CAudioInfo 8, 9.
Bytes small_tree() {
    Fixture f;
    // Root: name "CD", empty source, a 4-byte flag of 0 and a 16-bit child count of 2.
    f.str("CD").str("").u32(0).u16(2);
    f.new_class("CDataInfo").str("Daten").str("").u32(1).u16(2);
    f.new_class("CDirInfo").str("Grüße").str("/src/Grüße").u32(1).u16(1);
    f.new_class("CFileInfo").str("a.txt").str("/src/Grüße/a.txt").u32(1);
    f.u16(1).str("tmp");                                       // exclusions of Grüße
    // 0x8003 uses class 3 (high bit set) without a new description, so this object gets the next
    // index, 7.
    f.u16(0x8003).str("leer").str("").u32(1).u16(0).u16(0);    // second CDirInfo
    // These data track fields come after all of its children.
    f.u16(0).u32(kTime);                                       // data track: no exclusions, time
    f.new_class("CAudioInfo");
    audio_body(f);
    return f.b;
}

// The tree is read, its fields are checked, and it must be written back to exactly the same bytes.
TEST(CompilationArchive, HandMadeTreeReadsAndWritesBackIdentically) {
    const Bytes stored = small_tree();
    auto root = load_tree_section(stored);
    ASSERT_EQ(root->m_children.size(), 2u);
    EXPECT_EQ(root->m_strName, "CD");
    CDataInfo* data = root->DataTrack();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->m_tModified, kTime);
    ASSERT_EQ(data->m_children.size(), 2u);
    auto& folder = static_cast<CDirInfo&>(*data->m_children[0]);
    EXPECT_EQ(folder.m_strName, "Grüße");
    EXPECT_EQ(folder.m_excluded, std::vector<std::string>{"tmp"});
    ASSERT_EQ(folder.m_children.size(), 1u);
    EXPECT_EQ(folder.m_children[0]->m_strSource, "/src/Grüße/a.txt");
    EXPECT_EQ(folder.m_children[0]->GetTreePath(""), "/Grüße/a.txt");
    EXPECT_TRUE(data->m_children[1]->IsFolder());
    auto& audio = static_cast<CAudioInfo&>(*root->m_children[1]);
    EXPECT_EQ(audio.m_nSize, 4096 * 2048);
    EXPECT_EQ(audio.m_nTrackIndex, 0);
    EXPECT_TRUE(audio.m_bCached);
    EXPECT_EQ(audio.m_strCacheFile, "/cache/Song.wav");
    EXPECT_EQ(audio.m_nDiscType, 2);
    EXPECT_EQ(audio.m_trackTable[9], 'S');

    // A byte-identical rewrite shows that every field, and the class and object numbering, are
    // written in the order they were read.
    EXPECT_EQ(store_tree_section(*root), stored);

    // The document: identification string before the same body, cache cleared.
    Bytes document = store_document(*root);
    Fixture id;
    id.str(kArchiveIdentification);
    ASSERT_GT(document.size(), id.b.size());
    EXPECT_TRUE(std::equal(id.b.begin(), id.b.end(), document.begin()));
    auto reread = load_document(document);
    auto& reread_audio = static_cast<CAudioInfo&>(*reread->m_children[1]);
    EXPECT_FALSE(reread_audio.m_bCached);
    EXPECT_EQ(reread_audio.m_strCacheFile, "");
    // Another first string reads the same.
    Fixture other;
    other.str("Some other archive");
    other.b.insert(other.b.end(), document.begin() + static_cast<std::ptrdiff_t>(id.b.size()), document.end());
    EXPECT_EQ(store_document(*load_document(other.b)), document);
}

// Each string length and count crosses a threshold that forces a wider encoding, and the result
// must survive a read and rewrite unchanged.
TEST(CompilationArchive, LongStringsCountsAndClassTagsUseTheirWideForms) {
    auto root = std::make_unique<CRootInfo>();
    root->m_strName.clear();
    auto data = std::make_unique<CDataInfo>();
    data->m_bExplicit = true;
    data->m_strSource = std::string(300, 's');          // 0xFF + 16-bit length
    data->m_strName = std::string(70000, 'n');          // 0xFF, 0xFFFF + 32-bit length
    for (int i = 0; i < 0x10000; ++i) data->m_excluded.push_back("x" + std::to_string(i));  // 0xFFFF + 32-bit count
    for (int i = 0; i < 3; ++i) {
        auto file = std::make_unique<CFileInfo>();
        file->m_strName = "f" + std::to_string(i);
        file->m_bExplicit = true;
        data->AddChild(std::move(file));
    }
    root->AddChild(std::move(data));
    const Bytes stored = store_tree_section(*root);
    // Root: 1 + 1 + 4 + 2 bytes for the empty name, the empty source, the flag and the child
    // count; then 2 + 2 + 2 + 9 for the class tag, the schema, the name length and "CDataInfo".
    // The data track's name starts next, and 70000 bytes need the 0xFF, 0xFFFF escapes.
    const std::size_t name_at = 1 + 1 + 4 + 2 + 2 + 2 + 2 + 9;  // root "", "", bool, count, class tag
    EXPECT_EQ(stored[name_at], 0xFF);
    EXPECT_EQ(stored[name_at + 1], 0xFF);
    EXPECT_EQ(stored[name_at + 2], 0xFF);
    auto reread = load_tree_section(stored);
    EXPECT_EQ(reread->DataTrack()->m_excluded.size(), 0x10000u);
    EXPECT_EQ(reread->DataTrack()->m_strName.size(), 70000u);
    EXPECT_EQ(store_tree_section(*reread), stored);
}

// Copies `to` over the first match, starting where the match starts, so the buffer keeps its
// length.
Bytes replaced(Bytes b, std::string_view from, std::string_view to) {
    const Bytes pattern(from.begin(), from.end());
    auto at = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, b.end());
    std::copy(to.begin(), to.end(), at);
    return b;
}

// Each malformed form must raise ArchiveError, and its message must contain the listed reason.
TEST(CompilationArchive, MalformedTreesAreRefusedWithTheirReason) {
    const Bytes good = small_tree();
    // The CDirInfo just described is object 4, and its single child reference, 0x0004, points back
    // at it.
    Fixture cycle;  // the folder "Grüße" (object 4) lists itself as its child
    cycle.str("CD").str("").u32(0).u16(1);
    cycle.new_class("CDataInfo").str("Daten").str("").u32(1).u16(1);
    cycle.new_class("CDirInfo").str("a").str("").u32(1).u16(1).u16(0x0004);
    // The CFileInfo becomes object 4 as the first child, and the second child refers to object 4
    // again.
    Fixture twice;  // one file listed in two folders
    twice.str("CD").str("").u32(0).u16(1);
    twice.new_class("CDataInfo").str("Daten").str("").u32(1).u16(2);
    twice.new_class("CFileInfo").str("f").str("").u32(1).u16(0x0004);
    // 0x8005 refers to class 5 before any class has been described.
    Fixture undefined_class;
    undefined_class.str("CD").str("").u32(0).u16(1).u16(0x8005);
    // The 0xFFFF escape followed by a 32-bit count of 0x7FFFFFFF children, far more than the
    // remaining bytes could describe.
    Fixture huge_count;
    huge_count.str("CD").str("").u32(0).u16(0xFFFF).u32(0x7FFFFFFF);
    Fixture audio_in_folder;
    audio_in_folder.str("CD").str("").u32(0).u16(1);
    audio_in_folder.new_class("CDataInfo").str("Daten").str("").u32(1).u16(1);
    audio_in_folder.new_class("CAudioInfo");
    audio_body(audio_in_folder);
    // A CFileInfo placed directly under the root, beside where the tracks belong.
    Fixture file_at_root;
    file_at_root.str("CD").str("").u32(0).u16(1).new_class("CFileInfo").str("f").str("").u32(1);
    Bytes bad_schema = good;
    bad_schema[12] = 2;  // schema of the first class description
    Bytes bad_utf8 = replaced(good, "Grüße", "Gr\xFF\xFE\x65xy");
    Bytes trailing = good;
    trailing.push_back(0);

    const struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"unknown class", replaced(good, "CFileInfo", "CFileInfX"), "unknown class 'CFileInfX'"},
        {"root as an object", replaced(good, "CDataInfo", "CRootInfo"), "unknown class 'CRootInfo'"},
        {"other schema", bad_schema, "schema 2"},
        {"cycle", cycle.b, "cycle"},
        {"item twice", twice.b, "referenced a second time"},
        {"class not yet defined", undefined_class.b, "class 5"},
        {"count beyond the bytes left", huge_count.b, "cannot hold"},
        {"audio track in a folder", audio_in_folder.b, "track inside a folder"},
        {"file beside the tracks", file_at_root.b, "outside the data track"},
        {"string not UTF-8", bad_utf8, "not UTF-8"},
        {"bytes after the tree", trailing, "after the end"},
    };
    // Accepting a malformed form is a failure; the form is expected to throw rather than return.
    for (const auto& c : cases) {
        try {
            load_tree_section(c.bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// Each proper prefix of the tree must throw, the empty one included. For the document, every
// seventh prefix length is tried.
TEST(CompilationArchive, EveryTruncationIsRefused) {
    const Bytes good = small_tree();
    for (std::size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(load_tree_section(cut), ArchiveError) << "cut at " << n;
    }
    Bytes document = store_document(*load_tree_section(good));
    for (std::size_t n = 0; n < document.size(); n += 7)
        EXPECT_THROW(load_document(std::span(document).first(n)), ArchiveError) << "cut at " << n;
}

// 100,001 folders, each one the only child of the previous one; loading must throw ArchiveError.
TEST(CompilationArchive, FoldersNestedBeyondAnyPathAreRefused) {
    Fixture f;
    f.str("CD").str("").u32(0).u16(1).new_class("CDataInfo").str("Daten").str("").u32(1).u16(1);
    f.new_class("CDirInfo").str("d").str("").u32(1).u16(1);
    for (int i = 0; i < 100000; ++i) f.u16(0x8003).str("d").str("").u32(1).u16(1);
    EXPECT_THROW(load_tree_section(f.b), ArchiveError);
}

// The list round-trips through store and load to identical bytes, and an item given twice must be
// refused on loading.
TEST(CompilationArchive, ItemListsCarryAudioTracksAndFolders) {
    CAudioInfo audio;
    audio.m_strName = "Track";
    audio.m_nSize = 2048;
    CDirInfo folder;
    folder.m_strName = "dir";
    folder.m_bExplicit = true;
    CFileInfo* items[] = {&audio, &folder};
    const Bytes stored = store_item_list(items);
    auto reread = load_item_list(stored);
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_TRUE(reread[0]->IsAudioTrack());
    EXPECT_TRUE(reread[1]->IsFolder());
    EXPECT_EQ(store_item_list(std::vector<CFileInfo*>{reread[0].get(), reread[1].get()}), stored);
    // The same item twice in one list is one item referenced twice.
    CFileInfo* same[] = {&audio, &audio};
    EXPECT_THROW(load_item_list(store_item_list(same)), ArchiveError);
}

}  // namespace
}  // namespace qpx::compilation
