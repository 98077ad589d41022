// Command blocks against their layouts in the command set.
#include <gtest/gtest.h>

#include <vector>

#include "wire/cdb.h"
#include "wire/opcodes.h"

namespace qpx::wire {
namespace {

// Copies a command block array into a vector so EXPECT_EQ can compare it with a braced byte list
// of any length.
template <std::size_t N>
std::vector<std::uint8_t> v(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

TEST(CommandBlocks, FieldsSitWhereTheCommandSetPutsThem) {
    using B = std::vector<std::uint8_t>;
    // Multi-byte fields are big-endian: LBA 0x01020304 lands in bytes 2..5 and length 0x0506 in
    // bytes 7..8.
    EXPECT_EQ(v(cdb::read10(0x01020304, 0x0506)), (B{0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0}));
    EXPECT_EQ(v(cdb::read12(0x01020304, 0x05060708)), (B{0xA8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(v(cdb::read_cd(0x01020304, 0x050607)), (B{0xBE, 0, 1, 2, 3, 4, 5, 6, 7, 0xF8, 0, 0}));
    EXPECT_EQ(v(cdb::read_cd(16, 1, cdb::kReadCdUserData, 2)), (B{0xBE, 0x08, 0, 0, 0, 16, 0, 0, 1, 0x10, 0, 0}));
    // Allocation length 804 is 0x0324, stored as 0x03 and 0x24 in bytes 7..8.
    EXPECT_EQ(v(cdb::read_toc(0, 1, 804)), (B{0x43, 0, 0, 0, 0, 0, 1, 0x03, 0x24, 0}));
    EXPECT_EQ(v(cdb::inquiry(36)), (B{0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(v(cdb::test_unit_ready()), (B{0, 0, 0, 0, 0, 0}));
}

TEST(CommandBlocks, NamesForTheLog) {
    EXPECT_EQ(opcode_name(op::read10), "READ(10)");
    EXPECT_EQ(opcode_name(op::read_cd_msf), "READ CD MSF");
    // 0xFF has no table entry, so its name is empty.
    EXPECT_EQ(opcode_name(0xFF), "");
}

}  // namespace
}  // namespace qpx::wire
