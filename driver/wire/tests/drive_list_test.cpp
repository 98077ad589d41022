// The drive list's one rule, on the lists earlier readers disagreed about:
// a last entry without its ";", an empty tail, empty entries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wire/drive_list.h"

namespace qpx::wire::drive_list {
namespace {

TEST(DriveList, OneRuleForEntries) {
    struct Case {
        const char* list;
        std::vector<std::string_view> entries;
    };
    const Case cases[] = {
        {"", {}},
        {";", {""}},
        {";;", {"", ""}},
        {"/c/a.qim;;/c/c.qim;", {"/c/a.qim", "", "/c/c.qim"}},
        {"/c/a.qim", {"/c/a.qim"}},              // written without the final ";"
        {"/c/a.qim;/c/b.qim", {"/c/a.qim", "/c/b.qim"}},
        {";/c/b.qim;", {"", "/c/b.qim"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entries(c.list), c.entries) << '"' << c.list << '"';
        EXPECT_EQ(entry_count(c.list), c.entries.size()) << '"' << c.list << '"';
        EXPECT_EQ(entry(c.list, c.entries.size()), std::nullopt) << '"' << c.list << '"';
    }
}

TEST(DriveList, ContainersAreNamedByNonTrivialEntries) {
    EXPECT_EQ(container_of("/c/a.qim;;x;/c/d.qim", 0), "/c/a.qim");
    EXPECT_EQ(container_of("/c/a.qim;;x;/c/d.qim", 1), std::nullopt);  // empty
    EXPECT_EQ(container_of("/c/a.qim;;x;/c/d.qim", 2), std::nullopt);  // one character is no path
    EXPECT_EQ(container_of("/c/a.qim;;x;/c/d.qim", 3), "/c/d.qim");
    EXPECT_EQ(container_of("/c/a.qim;;x;/c/d.qim", 4), std::nullopt);
}

TEST(DriveList, RewritingEndsEveryEntry) {
    EXPECT_EQ(with_entry("/c/a.qim;;", 1, "/c/b.qim"), "/c/a.qim;/c/b.qim;");
    EXPECT_EQ(with_entry("/c/a.qim", 0, ""), ";");
    EXPECT_EQ(with_entry("/c/a.qim;", 1, "/c/b.qim"), std::nullopt);  // no drive 1
    EXPECT_EQ(resized("/c/a.qim;/c/b.qim", 3), "/c/a.qim;/c/b.qim;;");
    EXPECT_EQ(resized("/c/a.qim;/c/b.qim;", 1), "/c/a.qim;");
    EXPECT_EQ(resized("", 2), ";;");
}

}  // namespace
}  // namespace qpx::wire::drive_list
