// Rebuilt mode 1 sectors against values that do not come from this
// project's encoders: the published check value of the CD-ROM EDC (its CRC
// over the ASCII digits "123456789" is 0x6EC2EDC4), and the parity-check
// equations of the sector's P and Q Reed-Solomon codes as the CD-ROM
// standard states them (every P column and Q diagonal, read with its two
// parity bytes, has both syndromes zero over GF(2^8) with x^8+x^4+x^3+x^2+1).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "bytes/byte_order.h"
#include "medium/mode1_sector.h"

namespace qpx::driver::test {
namespace {

using Sector = std::array<std::uint8_t, 2352>;

Sector build(std::uint32_t lba, const std::array<std::uint8_t, 2048>& data) {
    Sector s{};
    build_mode1_sector(lba, data, s);
    return s;
}

// Multiplication by the primitive element alpha in GF(2^8).
std::uint8_t times_alpha(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1D : 0));
}

// Both syndromes of a code word v0..v(n-1) with the parity check rows
// (1, 1, ..., 1) and (alpha^(n-1), ..., alpha, 1): zero for a code word.
std::pair<std::uint8_t, std::uint8_t> syndromes(const std::vector<std::uint8_t>& word) {
    std::uint8_t plain = 0, weighted = 0;
    for (std::uint8_t v : word) {
        plain ^= v;
        weighted = static_cast<std::uint8_t>(times_alpha(weighted) ^ v);  // Horner's rule
    }
    return {plain, weighted};
}

TEST(Mode1SectorStandard, EdcMatchesThePublishedCheckValue) {
    // The EDC is a CRC without start value or final inversion: the EDCs of
    // two sectors that differ only in their data differ by the CRC of the
    // difference, and zero bytes in front of it do not change that CRC.
    std::array<std::uint8_t, 2048> digits{}, zeros{};
    constexpr std::string_view kCheck = "123456789";
    std::copy(kCheck.begin(), kCheck.end(), digits.end() - kCheck.size());
    for (std::uint32_t lba : {0u, 16u, 449'999u}) {
        const Sector a = build(lba, digits), b = build(lba, zeros);
        EXPECT_EQ(bytes::load_le32(a, kMode1EdcAt) ^ bytes::load_le32(b, kMode1EdcAt), 0x6EC2EDC4u) << lba;
    }
}

TEST(Mode1SectorStandard, EveryPColumnAndQDiagonalIsACodeWord) {
    std::mt19937 random(7);
    std::array<std::uint8_t, 2048> data{};
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (std::uint32_t lba : {0u, 1234u}) {
        const Sector s = build(lba, data);
        // Bytes 12..2247 (header to P parity) as the standard lays them out:
        // 24 rows of 86 bytes, then the P parity.
        constexpr std::size_t kBase = 12, kP = 2076, kQ = 2248;
        for (std::size_t column = 0; column < 86; ++column) {
            std::vector<std::uint8_t> word;
            for (std::size_t row = 0; row < 24; ++row) word.push_back(s[kBase + 86 * row + column]);
            word.push_back(s[kP + column]);
            word.push_back(s[kP + 86 + column]);
            EXPECT_EQ(syndromes(word), std::make_pair(std::uint8_t{0}, std::uint8_t{0}))
                << "lba " << lba << " P column " << column;
        }
        // The Q code runs diagonally: 52 words of 43 bytes, each step one row
        // down and one 16-bit column on, over the 26 rows with the P parity.
        for (std::size_t diagonal = 0; diagonal < 52; ++diagonal) {
            std::vector<std::uint8_t> word;
            std::size_t at = (diagonal / 2) * 86 + diagonal % 2;
            for (std::size_t step = 0; step < 43; ++step) {
                word.push_back(s[kBase + at]);
                at = (at + 88) % (26 * 86);
            }
            word.push_back(s[kQ + diagonal]);
            word.push_back(s[kQ + 52 + diagonal]);
            EXPECT_EQ(syndromes(word), std::make_pair(std::uint8_t{0}, std::uint8_t{0}))
                << "lba " << lba << " Q diagonal " << diagonal;
        }
    }
}

}  // namespace
}  // namespace qpx::driver::test
