// The compilation tree on real folders: scanning, sizes, exclusions, name
// limits and how storing keeps what a later scan cannot find again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "qpx/compilation/stored_forms.h"
#include "support/temp_dir.h"

namespace qpx::compilation {
namespace {

namespace fs = std::filesystem;
using qpx::testing::TempDir;

// Writes `bytes` copies of 'x', so the file size equals `bytes`.
void write_file(const fs::path& p, std::size_t bytes) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(bytes, 'x');
}

// Child names in their stored order, used to check both membership and order.
std::vector<std::string> names(const CDirInfo& dir) {
    std::vector<std::string> out;
    for (const auto& c : dir.m_children) out.push_back(c->m_strName);
    return out;
}

// A root whose data track holds the folder `source` as an explicit entry.
std::unique_ptr<CRootInfo> compilation_of(const fs::path& source, RefreshContext& context) {
    // SetParent(nullptr) is called as the loaders call it after building a tree, before
    // Refresh(true, ...) scans the folder.
    auto root = std::make_unique<CRootInfo>();
    auto data = std::make_unique<CDataInfo>();
    auto folder = std::make_unique<CDirInfo>();
    folder->m_strName = source.filename().string();
    folder->m_strSource = source.string();
    folder->m_bExplicit = true;
    data->AddChild(std::move(folder));
    root->AddChild(std::move(data));
    root->SetParent(nullptr);
    root->Refresh(true, context);
    return root;
}

// Assumes the first child of the data track is a folder.
CDirInfo& first_folder(CRootInfo& root) { return static_cast<CDirInfo&>(*root.DataTrack()->m_children[0]); }

// ".hidden" and the FIFO "pipe" must be left out. The remaining entries come sorted by name, with
// the symlink kept as a link to "b.txt".
TEST(CompilationTree, ScanTakesFilesFoldersAndLinksAndLeavesHiddenAndSpecialEntries) {
    TempDir dir("scan");
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    write_file(src / "b.txt", 3000);
    write_file(src / ".hidden", 10);
    write_file(src / "sub" / "c.bin", 0);
    fs::create_symlink("b.txt", src / "link");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    {  // a sparse file beyond 4 GiB keeps its whole size
        // Seeking to 5 GiB - 1 and writing one byte gives a file of exactly 5 << 30 bytes without
        // writing its data, a size beyond 32 bits.
        std::ofstream big(src / "big.img", std::ios::binary);
        big.seekp((5ll << 30) - 1);
        big.put('\0');
    }
    RefreshContext context;
    auto root = compilation_of(src, context);
    CDirInfo& folder = first_folder(*root);
    EXPECT_EQ(names(folder), (std::vector<std::string>{"b.txt", "big.img", "link", "sub"}));
    EXPECT_EQ(folder.m_children[0]->m_nSize, 3000);
    EXPECT_EQ(folder.m_children[0]->m_strSource, (src / "b.txt").string());
    EXPECT_EQ(folder.m_children[1]->m_nSize, 5ll << 30);
    EXPECT_TRUE(folder.m_children[2]->IsSymlink());
    EXPECT_EQ(folder.m_children[2]->m_strLinkTarget, "b.txt");
    EXPECT_TRUE(folder.m_children[3]->IsFolder());
    EXPECT_EQ(names(static_cast<CDirInfo&>(*folder.m_children[3])), std::vector<std::string>{"c.bin"});
    EXPECT_FALSE(folder.m_children[0]->IsExplicit());
    EXPECT_TRUE(folder.HasSubfolders());

    // The data track counts nothing until the root's recursive size is taken.
    EXPECT_EQ(root->DataTrack()->GetSectorCount(), 0);
    // Sizes: 3000 + 5 GiB, with the empty c.bin and the link adding nothing. Sectors of 2048
    // bytes: 3000 rounds up to 2, and 5 GiB is exactly 2621440.
    EXPECT_EQ(root->GetSize(true), 3000 + (5ll << 30));
    EXPECT_EQ(root->DataTrack()->GetSectorCount(), 2 + (5ll << 30) / 2048);
}

TEST(CompilationTree, ExclusionsAndExplicitEntriesSurviveStoringAndScanning) {
    TempDir dir("store");
    const fs::path src = dir / "src";
    for (const char* sub : {"one", "two"}) {
        fs::create_directories(src / sub);
        write_file(src / sub / "keep", 1);
        write_file(src / sub / "drop", 1);
    }
    write_file(src / "a", 1);
    write_file(src / "z", 1);
    RefreshContext context;
    auto root = compilation_of(src, context);
    CDirInfo& folder = first_folder(*root);
    ASSERT_EQ(names(folder), (std::vector<std::string>{"a", "one", "two", "z"}));
    for (int i : {1, 2}) {
        auto& sub = static_cast<CDirInfo&>(*folder.m_children[i]);
        // Adding "DROP" after "drop" must not store a second exclusion. The scanned "drop" child
        // is then removed by hand.
        sub.AddExclusion("drop");
        sub.AddExclusion("DROP");  // once, case ignored
        sub.m_children.erase(sub.m_children.begin());  // "drop" sorts first
    }
    folder.m_children[3]->m_bExplicit = true;  // "z", renamed by the user say

    // store_document reorders the live tree, not only the stored bytes: "a" moves from first place
    // to last.
    const auto document = store_document(*root);
    // Stored children stand first, scanned-only ones behind them.
    EXPECT_EQ(names(folder), (std::vector<std::string>{"one", "two", "z", "a"}));

    auto reread = load_document(document);
    // A fresh scan after reloading finds "a" again, keeps the stored order, and leaves "drop" out
    // because of the stored exclusion.
    reread->Refresh(true, context);
    CDirInfo& again = first_folder(*reread);
    EXPECT_EQ(names(again), (std::vector<std::string>{"one", "two", "z", "a"}));
    for (int i : {0, 1}) {
        auto& sub = static_cast<CDirInfo&>(*again.m_children[i]);
        EXPECT_EQ(names(sub), std::vector<std::string>{"keep"});
        EXPECT_EQ(sub.m_excluded, std::vector<std::string>{"drop"});
    }
}

TEST(CompilationTree, MissingSourcesCountNothingAndAreReportedOnce) {
    TempDir dir("missing");
    auto data = std::make_unique<CDataInfo>();
    CFileInfo* gone = data->AddChild(std::make_unique<CFileInfo>());
    gone->m_strName = "gone";
    gone->m_strSource = (dir / "gone").string();
    CFileInfo* also = data->AddChild(std::make_unique<CFileInfo>());
    also->m_strName = "also";
    also->m_strSource = (dir / "also").string();
    std::vector<std::string> reported;
    RefreshContext context;
    // Turning off report_missing inside the callback is what keeps "also" from being reported.
    context.missing_source = [&](const std::string& s) {
        reported.push_back(s);
        context.report_missing = false;  // the user ticked "do not show again"
    };
    EXPECT_FALSE(gone->Refresh(true, context));
    EXPECT_TRUE(gone->Refresh(true, context));  // looked up once per run
    EXPECT_FALSE(also->Refresh(true, context));
    EXPECT_EQ(reported, std::vector<std::string>{gone->m_strSource});
    // A missing source contributes zero sectors and zero bytes, so the data track's size is 0.
    EXPECT_EQ(gone->GetSectorCount(), 0);
    EXPECT_EQ(data->GetSize(true), 0);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Limits count UTF-8 characters, not bytes: 64 copies of "ü" are 128 bytes and still pass.
TEST(CompilationTree, NameAndPathLimitsAreCountedInCharacters) {
    const struct {
        std::string folder, file;
        std::size_t messages;
    } cases[] = {
        {"d", std::string(64, 'n'), 0},
        {"d", std::string(65, 'n'), 1},
        {"d", repeat("ü", 64), 0},                     // 128 bytes, 64 characters
        {"d", repeat("ü", 65), 1},
        {std::string(60, 'd'), std::string(240 - 62, 'p'), 1},   // name over 64 as well
        {std::string(64, 'd'), std::string(64, 'n'), 0},
    };
    // Each case builds a fresh data track holding one folder with one file, and checks them from
    // the prefix "/".
    for (const auto& c : cases) {
        CDataInfo data;
        auto* folder = static_cast<CDirInfo*>(data.AddChild(std::make_unique<CDirInfo>()));
        folder->m_strName = c.folder;
        folder->AddChild(std::make_unique<CFileInfo>())->m_strName = c.file;
        std::vector<std::string> messages;
        // The result is true only when no message was added.
        EXPECT_EQ(folder->CheckNameLimits("/", messages), c.messages == 0) << c.file;
        EXPECT_EQ(messages.size(), c.messages) << c.file;
    }

    // Path limit exactly: "/" + 3 folders of 60 + separators + file.
    CDataInfo data;
    CDirInfo* deepest = &data;
    for (int i = 0; i < 3; ++i) {
        deepest = static_cast<CDirInfo*>(deepest->AddChild(std::make_unique<CDirInfo>()));
        deepest->m_strName = std::string(60, static_cast<char>('a' + i));
    }
    // "/" + 3 * 61 = 184 characters before the file name.
    deepest->AddChild(std::make_unique<CFileInfo>())->m_strName = std::string(56, 'f');  // 240
    deepest->AddChild(std::make_unique<CFileInfo>())->m_strName = std::string(57, 'g');  // 241
    deepest->AddChild(std::make_unique<CFileInfo>())->m_strName = std::string(65, 'h');  // name too long
    std::vector<std::string> messages;
    // "f" gives a path of 240 and passes. "g" gives 241 and fails the path limit. "h" fails the
    // name limit before its path is checked. Because the folder checks every child even after one
    // fails, both messages appear.
    EXPECT_FALSE(data.m_children[0]->CheckNameLimits("/", messages));
    ASSERT_EQ(messages.size(), 2u);  // one message per violation, every child checked
    // The path message comes first because "g" was added before "h".
    EXPECT_NE(messages[0].find("/" + std::string(60, 'a')), std::string::npos);
    EXPECT_NE(messages[0].find(std::string(57, 'g')), std::string::npos);
    EXPECT_NE(messages[0].find("240"), std::string::npos);
    EXPECT_NE(messages[1].find("64"), std::string::npos);
}

}  // namespace
}  // namespace qpx::compilation
