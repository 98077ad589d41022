// Fixed-format sense: the builder's bytes sit where the standard puts them
// and the parser reads back what the builder wrote.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "wire/sense.h"

namespace qpx::wire {
namespace {

TEST(FixedSense, BuilderPlacesTheFieldsOfTheStandardLayout) {
    const std::vector<std::uint8_t> bytes = fixed_sense({sense::kMediumError, 0x11, 0x05, 0x00012345});
    const std::vector<std::uint8_t> expected = {0xF0, 0, 0x03, 0x00, 0x01, 0x23, 0x45, 10, 0,
                                                0,    0, 0,    0x11, 0x05, 0,    0,    0,  0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(fixed_sense({sense::kUnitAttention, sense::kAscMediumChanged})[0], 0x70);  // no INFORMATION
}

TEST(FixedSense, RoundTripsThroughParser) {
    const Sense cases[] = {
        {sense::kNotReady, sense::kAscMediumNotPresent, 0, std::nullopt},
        {sense::kIllegalRequest, sense::kAscLbaOutOfRange, 0, std::nullopt},
        {sense::kMediumError, sense::kAscUnrecoveredReadError, 0, 0xFFFFFFFF},
        {sense::kUnitAttention, sense::kAscResetOccurred, 0x02, 0},
    };
    for (const Sense& s : cases) EXPECT_EQ(parse_sense(fixed_sense(s)), s);
}

TEST(FixedSense, ShortOrForeignBuffersAreRefused) {
    std::array<std::uint8_t, 13> short_buffer{};
    EXPECT_FALSE(write_fixed_sense(short_buffer, {sense::kNotReady, 0x3A}));
    EXPECT_EQ(short_buffer, (std::array<std::uint8_t, 13>{}));  // untouched

    std::vector<std::uint8_t> bytes = fixed_sense({sense::kNotReady, 0x3A});
    EXPECT_FALSE(parse_sense(std::span(bytes).first(13)));
    EXPECT_TRUE(parse_sense(std::span(bytes).first(14)));
    bytes[0] = 0x72;  // descriptor format
    EXPECT_FALSE(parse_sense(bytes));
    EXPECT_FALSE(parse_sense(std::vector<std::uint8_t>(18, 0)));  // a buffer nothing was written into

    // A 14-byte buffer gets what fits; a longer one keeps its bytes past 18.
    std::vector<std::uint8_t> large(32, 0xAA);
    ASSERT_TRUE(write_fixed_sense(large, {sense::kNotReady, 0x3A}));
    EXPECT_EQ(large[17], 0);
    EXPECT_EQ(large[18], 0xAA);
    std::array<std::uint8_t, 14> exact{};
    ASSERT_TRUE(write_fixed_sense(exact, {sense::kNotReady, 0x3A, 1}));
    EXPECT_EQ(parse_sense(exact), (Sense{sense::kNotReady, 0x3A, 1, std::nullopt}));
}

}  // namespace
}  // namespace qpx::wire
