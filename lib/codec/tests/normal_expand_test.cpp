// The normal-compression decoder: its vectors and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "qpx/codec/codec.h"
#include "stream_tools.h"

namespace qpx::codec {
namespace {

using testing::reference_decode;
using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

// Checks normal_expand, the normal-compression decoder, against fixed vectors, against hostile and
// truncated streams, and against reference_decode on random streams. Streams are built with
// StreamBuilder or written as raw bytes. Every decode goes through expand_guarded, which feeds the
// decoder an exact-size copy of the input and gives it an output span fenced by guard bytes, so a
// write outside the span fails the test. A non-negative result is the output length and errors are
// the negative kExpand codes; both truncated input and full output come back as
// kExpandLimitExceeded. kOutWithSlack adds 300 bytes past kNormalMaxOutput, so a stream that
// overshoots the maximum is stopped by the maximum rather than by a short span.
constexpr std::size_t kOutWithSlack = kNormalMaxOutput + 300;

// Decodes into a buffer with guard bytes on both sides, checks the guards.
int expand_guarded(std::span<const std::uint8_t> in, Bytes* decoded, std::size_t cap = kOutWithSlack) {
    constexpr std::size_t kGuard = 64;
    // The buffer is the capacity plus a 64-byte fence on each side, all prefilled with 0xA5 so
    // that any stray write changes a fence byte.
    Bytes buf(cap + 2 * kGuard, 0xA5);
    // The payload is copied into an exact-size heap block so that ASan sees a
    // read past its end.
    Bytes payload(in.begin(), in.end());
    // The decoder sees only the cap bytes after the front fence, and cap may be 0.
    const int r = normal_expand(payload, std::span(buf).subspan(kGuard, cap));
    for (std::size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buf[i], 0xA5) << "write before out at " << i;
        EXPECT_EQ(buf[kGuard + cap + i], 0xA5) << "write past out at " << i;
    }
    // Only a success copies output, exactly r bytes from the start of the span; on an error
    // `decoded` is left as it was.
    if (decoded != nullptr && r >= 0) decoded->assign(buf.begin() + kGuard, buf.begin() + kGuard + r);
    return r;
}

// The end token on its own is nibble 15 in a nibble word, bits 1 1 in a bit word, then byte 255,
// and it yields an empty output.
TEST(NormalExpand, EndTokenAloneGivesZeroBytes) {
    const Bytes s = {0x0F, 0, 0, 0, 0x03, 0, 0, 0, 0xFF};
    Bytes out;
    EXPECT_EQ(expand_guarded(s, &out), 0);
    EXPECT_TRUE(out.empty());
}

// The low nibble 12 with bit 0 announces three literal bytes, since code 12 carries the count
// minus 3 in one bit; nibble 15 and bits 1 1 then form the end token.
TEST(NormalExpand, ThreeLiteralsAbc) {
    const Bytes s = {0xFC, 0, 0, 0, 0x06, 0, 0, 0, 'a', 'b', 'c', 0xFF};
    Bytes out;
    ASSERT_EQ(expand_guarded(s, &out), 3);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

// Nibbles pack low half first, so 10 and 4 give 0x4A and 1 and 15 give 0xF1, and the literal sits
// between the nibble word and the bit word; code 4 with nibble 1 adds four copies, giving 1 + 4 =
// 5 bytes.
TEST(NormalExpand, Code4Nibble1RepeatsTheLiteralFourTimes) {
    // Nibbles 10, 4, 1, 15 in one word; the literal x; bits 1 1; byte 255.
    const Bytes s = {0x4A, 0xF1, 0, 0, 'x', 0x03, 0, 0, 0, 0xFF};
    EXPECT_EQ(s, StreamBuilder().nibble(10).byte('x').nibble(4).nibble(1).end().data());
    Bytes out;
    ASSERT_EQ(expand_guarded(s, &out), 5);
    EXPECT_EQ(std::string(out.begin(), out.end()), "xxxxx");
}

// Distances count entries back from the newest, with 0 being the newest; one literal or one match
// is one entry, and a distance is valid only below the entry count.
TEST(NormalExpand, DistanceBeyondHistoryIsMinus2) {
    // One literal, then a match at distance 1 (only entry 0 exists).
    EXPECT_EQ(expand_guarded(StreamBuilder().nibble(10).byte('x').nibble(0).byte(1).end().data(), nullptr),
              kExpandBadDistance);
    // A match with an empty history.
    EXPECT_EQ(expand_guarded(StreamBuilder().nibble(4).nibble(0).end().data(), nullptr), kExpandBadDistance);
    // Long distances: 8191 entries back after 100 literals.
    StreamBuilder b;
    Bytes lits(100, 'q');
    b.long_literals(std::span(lits).first(100));
    // Code 5 with nibble 0 takes the long distance form: 4096 + 15 * 256 + 255 = 8191, far past
    // the 100 entries.
    b.nibble(5).nibble(0).nibble(15).byte(255).end();
    EXPECT_EQ(expand_guarded(b.data(), nullptr), kExpandBadDistance);
    // The last valid entry is fine: distance 99 after 100 literals.
    StreamBuilder ok;
    ok.long_literals(lits).nibble(0).byte(99).end();
    // Code 0 is a 3-byte match, so 100 literals plus 3 bytes give 103.
    EXPECT_EQ(expand_guarded(ok.data(), nullptr), 103);
}

// 1 literal plus matches of 283 from distance 0 up to `total` bytes, then end.
Bytes stream_of_length(std::size_t total) {
    StreamBuilder b;
    b.nibble(10).byte('z');
    std::size_t n = 1;
    while (n < total) {
        const std::size_t want = total - n;
        // Matches shorter than 29 are not built, so a remainder below 29 is filled with single
        // literals; for example, 32768 is 1 literal, 115 matches of 283 and one match of 222.
        if (want >= 29) {
            const unsigned len = static_cast<unsigned>(std::min<std::size_t>(want, 283));
            // Distance 0 copies from the newest entry, so every output byte stays 'z'.
            b.long_match(len, 0);
            n += len;
        } else {
            b.nibble(10).byte('z');
            ++n;
        }
    }
    return b.end().data();
}

TEST(NormalExpand, OutputLimitIs32768) {
    Bytes out;
    EXPECT_EQ(expand_guarded(stream_of_length(32768), &out), 32768);
    EXPECT_EQ(out, Bytes(32768, 'z'));
    // One byte past the limit fails even though kOutWithSlack leaves room for it in the span.
    EXPECT_EQ(expand_guarded(stream_of_length(32769), nullptr), kExpandLimitExceeded);
    // Also with an output span far larger than the limit.
    EXPECT_EQ(expand_guarded(stream_of_length(32769), nullptr, 65536), kExpandLimitExceeded);
    // The limit is also reached by literals.
    StreamBuilder b;
    Bytes lits(280, 'l');
    // Code 15 with bits 1 0 is the long literal run, and its byte is the count minus 25, so 255
    // gives 280 literals and 117 runs give 117 * 280.
    for (int i = 0; i < 117; ++i) b.nibble(15).bit(1).bit(0).byte(255).bytes(lits);  // 32,760
    // Code 14 with nibble 0 adds 9 literals, which passes the limit by one.
    b.nibble(14).nibble(0).bytes(Bytes(9, 'm')).end();                               // 32,769
    EXPECT_EQ(expand_guarded(b.data(), nullptr), kExpandLimitExceeded);
}

TEST(NormalExpand, SmallOutputSpanIsNeverOverrun) {
    const Bytes s = stream_of_length(500);
    // Any capacity below 500, 0 included, must end in kExpandLimitExceeded with the guards intact.
    for (std::size_t cap : {0u, 1u, 2u, 29u, 30u, 31u, 100u, 499u}) {
        EXPECT_EQ(expand_guarded(s, nullptr, cap), kExpandLimitExceeded) << cap;
    }
    Bytes out;
    // A span of exactly the output size is enough.
    EXPECT_EQ(expand_guarded(s, &out, 500), 500);
    EXPECT_EQ(out, Bytes(500, 'z'));
}

TEST(NormalExpand, TruncatedStreamsFail) {
    std::vector<Bytes> streams = {
        stream_of_length(5000),
        StreamBuilder().nibble(10).byte('x').nibble(4).nibble(1).end().data(),
        {0xFC, 0, 0, 0, 0x06, 0, 0, 0, 'a', 'b', 'c', 0xFF},
    };
    for (const Bytes& s : streams) {
        // Every prefix shorter than the whole stream must fail, the empty prefix included; each
        // such prefix lacks at least the final byte of the end token.
        for (std::size_t n = 0; n < s.size(); ++n) {
            EXPECT_EQ(expand_guarded(std::span(s).first(n), nullptr), kExpandLimitExceeded) << n;
        }
    }
}

TEST(NormalExpand, ReservoirWordsPastTheEndFail) {
    // A nibble word takes four bytes, so neither one byte nor three can supply the first nibble.
    EXPECT_EQ(expand_guarded(Bytes{0x0A}, nullptr), kExpandLimitExceeded);
    EXPECT_EQ(expand_guarded(Bytes{0x0A, 0, 0}, nullptr), kExpandLimitExceeded);
    // Nibble word present, bit word cut short.
    EXPECT_EQ(expand_guarded(Bytes{0x0C, 0, 0, 0, 0x01, 0}, nullptr), kExpandLimitExceeded);
    // A second nibble word needed after eight nibbles, absent.
    StreamBuilder b;
    // Eight nibbles fill the first 32-bit nibble word, so any further nibble needs a second word.
    for (int i = 0; i < 8; ++i) b.nibble(10).byte('a' + i);
    Bytes s = b.data();
    EXPECT_EQ(expand_guarded(s, nullptr), kExpandLimitExceeded);
    // A single extra byte is still short of a whole word.
    s.push_back(0xAA);
    EXPECT_EQ(expand_guarded(s, nullptr), kExpandLimitExceeded);
}

TEST(NormalExpand, LiteralRunsPastTheInputFail) {
    // 279 literals announced, 10 present.
    EXPECT_EQ(expand_guarded(StreamBuilder().nibble(15).bit(1).bit(0).byte(254).bytes(Bytes(10, 1)).data(),
                             nullptr),
              kExpandLimitExceeded);
    // 24 literals announced (code 14, nibble 15), 23 present.
    EXPECT_EQ(expand_guarded(StreamBuilder().nibble(14).nibble(15).bytes(Bytes(23, 1)).data(), nullptr),
              kExpandLimitExceeded);
    // A distance byte missing at the very end.
    EXPECT_EQ(expand_guarded(StreamBuilder().nibble(10).byte(1).nibble(0).data(), nullptr),
              kExpandLimitExceeded);
}

TEST(NormalExpand, EveryCodeDecodesLikeTheReference) {
    // One stream that uses every code and both distance forms.
    Bytes lits(300);
    // Literal values i * 7 + 3, wrapping at 256, differ from one position to the next.
    for (std::size_t i = 0; i < lits.size(); ++i) lits[i] = static_cast<std::uint8_t>(i * 7 + 3);
    StreamBuilder b;
    b.long_literals(std::span(lits).first(280));               // 15/1/0
    b.nibble(10).byte(1);                                       // 10
    b.nibble(11).byte(2).byte(3);                               // 11
    b.nibble(12).bit(1).bytes(std::span(lits).first(4));        // 12
    b.nibble(13).bit(1).bit(0).bytes(std::span(lits).first(7)); // 13
    b.nibble(14).nibble(3).bytes(std::span(lits).first(12));    // 14
    b.nibble(0).byte(5);                                        // 0
    b.nibble(1).byte(200);                                      // 1
    b.nibble(2).byte(0);                                        // 2
    // Code 3 adds 256 to its byte, so 10 gives distance 266.
    b.nibble(3).byte(10);                                       // 3 (266)
    b.nibble(4).nibble(0);                                      // 4/0
    b.nibble(4).nibble(1);                                      // 4/1
    // Codes 5 and 6 take a nibble as the high part of the distance, so nibble 1 and byte 2 give
    // 258.
    b.nibble(5).nibble(1).byte(2);                              // 5 (258)
    b.nibble(6).nibble(1).byte(20);                             // 6 (276)
    b.nibble(7).bit(0).byte(4);                                 // 7 short
    // The long form of code 7 is bit 1, nibble 1 and byte 0, which gives distance 256.
    b.nibble(7).bit(1).nibble(1).byte(0);                       // 7 long
    b.nibble(8).bit(1).bit(0).byte(9);                          // 8
    b.nibble(9).bit(1).bit(1).bit(0).byte(30);                  // 9
    // Code 15 with bit 0 is a match of nibble + 13 bytes, here 28, at byte distance 7.
    b.nibble(15).bit(0).nibble(15).bit(0).byte(7);              // 15/0
    b.long_match(283, 2);                                       // 15/1/1
    b.end();
    // The reference's result is the expected return value and its `out` the expected bytes.
    const auto ref = reference_decode(b.data());
    ASSERT_GT(ref.result, 0);
    Bytes out;
    ASSERT_EQ(expand_guarded(b.data(), &out), ref.result);
    EXPECT_EQ(out, ref.out);
    // The count of 20 is one token for each builder statement above, from the long literal run
    // through the long match.
    EXPECT_EQ(ref.tokens.size(), 20u);
}

TEST(NormalExpand, LongDistanceBeyond4096) {
    // 4,400 literals, then a match 4,300 entries back (nibble 0, nibble m).
    StreamBuilder b;
    Bytes all;
    std::mt19937 rng(7);
    for (int run = 0; run < 20; ++run) {
        Bytes lits(220);
        for (auto& x : lits) x = static_cast<std::uint8_t>(rng());
        b.long_literals(lits);
        all.insert(all.end(), lits.begin(), lits.end());
    }
    const unsigned d = 4300;
    // For 4300 the nibble is (4300 - 4096) / 256 = 0 and the byte is 4300 % 256 = 204; code 6 is a
    // 5-byte match.
    b.nibble(6).nibble(0).nibble((d - 4096) / 256).byte(d % 256).end();
    Bytes out;
    ASSERT_EQ(expand_guarded(b.data(), &out), 4405);
    // With only literals before the match, the entry d back is byte all.size() - 1 - d, here 4400
    // - 1 - 4300 = 99.
    const std::size_t src = all.size() - 1 - d;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[4400 + i], all[src + i]);
}

// Random streams: biased towards valid-looking fields so that deep paths are
// reached; the fast decoder must agree with the plain reference everywhere.
TEST(NormalExpand, RandomStreamsAgreeWithReference) {
    std::mt19937 rng(12345);
    int ok = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        // Lengths run from 0 to 599, and about a quarter of the bytes are forced to zero.
        Bytes s(rng() % 600);
        for (auto& x : s) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
        const auto ref = reference_decode(s);
        Bytes out;
        const int r = expand_guarded(s, &out);
        // Return codes must match even for failing streams; output is compared only on success.
        ASSERT_EQ(r, ref.result) << "iteration " << iter;
        if (r >= 0) {
            ASSERT_EQ(out, ref.out);
            ++ok;
        }
    }
    // Some streams end properly by chance; the rest fail cleanly.
    RecordProperty("decoded", ok);
}

TEST(NormalExpand, RandomValidStreamsAgreeWithReference) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 3000; ++iter) {
        StreamBuilder b;
        std::size_t produced = 0, entries = 0;
        // Targets up to 39,999 can pass the output limit, so some streams end in an error and are
        // checked only for agreement.
        const std::size_t target = rng() % 40000;
        while (produced < target) {
            // A literal run is forced while there are no entries, since a match would then have no
            // history.
            if (entries == 0 || rng() % 3 == 0) {
                unsigned n = 1 + rng() % 280;
                Bytes lits(n);
                for (auto& x : lits) x = static_cast<std::uint8_t>(rng() % 8);
                // Runs under 25 cannot use the long literal form, so they become a fixed 9-literal
                // code 14 run.
                if (n >= 25) {
                    b.long_literals(lits);
                } else {
                    b.nibble(14).nibble(0);  // 9 literals
                    lits.resize(9);
                    b.bytes(lits);
                    n = 9;
                }
                produced += n;
                entries += n;
            } else {
                // d can reach entries + 1, past the newest valid distance entries - 1, so some
                // streams carry a bad distance; the modulus also caps d at 8191.
                const unsigned d = static_cast<unsigned>(rng() % std::min<std::size_t>(entries + 2, 8192));
                const unsigned len = 29 + rng() % 255;
                // In the long match form the byte is the length minus 29, covering lengths 29 to
                // 283.
                b.nibble(15).bit(1).bit(1).byte(len - 29);
                if (d < 256) {
                    b.bit(0).byte(d);
                } else {
                    b.bit(1);
                    if (d < 4096) {
                        b.nibble(d >> 8);
                    } else {
                        b.nibble(0).nibble((d - 4096) >> 8);
                    }
                    b.byte(d & 255);
                }
                produced += len;
                // A match counts as one entry whatever its length.
                entries += 1;
            }
        }
        b.end();
        const auto ref = reference_decode(b.data());
        Bytes out;
        const int r = expand_guarded(b.data(), &out);
        ASSERT_EQ(r, ref.result) << iter;
        if (r >= 0) {
            ASSERT_EQ(out, ref.out) << iter;
        }
    }
}

// Emits a distance in the selected form (flag bit, then a byte or a long distance).
void selected_distance(StreamBuilder& b, unsigned d) {
    // Below 256 the form is bit 0 and the byte; otherwise it is bit 1, a high nibble and the low
    // byte. For example, 300 gives nibble 1 and byte 44, and 5000 gives nibbles 0 and 3 and byte
    // 136.
    if (d < 256) {
        b.bit(0).byte(d);
        return;
    }
    b.bit(1);
    if (d < 4096) {
        b.nibble(d >> 8);
    } else {
        // Because d >> 8 is 1 to 15 for 256 to 4095, nibble 0 is free to mark 4096 to 8191, with
        // (d - 4096) >> 8 in a second nibble.
        b.nibble(0).nibble((d - 4096) >> 8);
    }
    b.byte(d & 255);
}

// Valid streams of every code, long enough that most tokens go through the
// decoder's fast loop with the reservoir words falling at every place.
TEST(NormalExpand, RandomStreamsOfEveryCodeAgreeWithReference) {
    std::mt19937 rng(2024);
    // Both ends of the range are inclusive.
    const auto pick = [&](unsigned lo, unsigned hi) { return lo + static_cast<unsigned>(rng() % (hi - lo + 1)); };
    for (int iter = 0; iter < 400; ++iter) {
        StreamBuilder b;
        std::size_t produced = 0, entries = 0;
        // Capping the target keeps the total at most 32,467 + 283 = 32,750, so every stream stays
        // under the limit and must decode to exactly `produced` bytes.
        const std::size_t target = pick(1, 32768 - 300);
        while (produced < target) {
            // The first token must be a literal; code 16 is written as the single literal of code
            // 10.
            const unsigned code = entries == 0 ? 10 : pick(0, 16);  // 16: long literal run
            // Any distance below the entry count, capped to what the code can say.
            const auto any = [&](unsigned lo, unsigned hi) {
                // entries is at least 1 here, so entries - 1 cannot wrap; when lo > hi the result
                // is hi, below lo, and the cases below then write that distance in a shorter form.
                hi = std::min<unsigned>(hi, static_cast<unsigned>(entries) - 1);
                return lo > hi ? hi : pick(lo, hi);
            };
            unsigned len = 0;
            if (code >= 10) {
                const unsigned n = code == 10 ? 1 : code == 11 ? 2 : code == 12 ? pick(3, 4)
                                 : code == 13 ? pick(5, 8) : code == 14 ? pick(9, 24) : code == 15 ? pick(25, 280) : 1;
                Bytes lits(n);
                for (auto& x : lits) x = static_cast<std::uint8_t>(rng());
                // Codes 12 to 14 carry the count minus the code's smallest count, in bits or in a
                // nibble.
                if (code == 12) b.nibble(12).bit(n - 3);
                if (code == 13) b.nibble(13).bit((n - 5) >> 1).bit((n - 5) & 1);
                if (code == 14) b.nibble(14).nibble(n - 9);
                if (code == 15) {
                    b.long_literals(lits);
                } else {
                    if (code == 10 || code == 16) b.nibble(10);
                    if (code == 11) b.nibble(11);
                    b.bytes(lits);
                }
                produced += n;
                entries += n;
                continue;
            }
            unsigned d = 0;
            switch (code) {
                case 0: case 1: case 2:
                    len = 3 + code;
                    d = any(0, 255);
                    b.nibble(code).byte(d);
                    break;
                case 3:
                    len = 3;
                    d = any(256, 511);
                    // When there are too few entries to reach 256, the same 3-byte match is
                    // written as code 0.
                    if (d < 256) {
                        b.nibble(0).byte(d);
                    } else {
                        b.nibble(3).byte(d - 256);
                    }
                    break;
                case 4:
                    // Short code 4 (nibble 0 or 1, length 3 or 4) names no distance. The long form
                    // needs more than 512 entries, so d is at least 512 and d >> 8 is 2 to 15,
                    // apart from the short nibbles.
                    if (rng() % 2 == 0 || entries <= 512) {
                        len = pick(3, 4);
                        b.nibble(4).nibble(len - 3);
                    } else {
                        len = 3;
                        d = any(512, 4095);
                        b.nibble(4).nibble(d >> 8).byte(d & 255);
                    }
                    break;
                case 5: case 6:
                    len = code - 1;
                    d = any(256, 8191);
                    if (d < 256) {
                        // Codes 5 and 6 are 4 and 5 bytes long, the same lengths (3 + code) as
                        // codes 1 and 2, which take a byte distance.
                        b.nibble(code - 4).byte(d);  // too few entries: a byte distance
                    } else {
                        b.nibble(code);
                        if (d < 4096) {
                            b.nibble(d >> 8);
                        } else {
                            b.nibble(0).nibble((d - 4096) >> 8);
                        }
                        b.byte(d & 255);
                    }
                    break;
                case 7:
                    len = 6;
                    d = any(0, 8191);
                    selected_distance(b.nibble(7), d);
                    break;
                case 8:
                    len = pick(7, 8);
                    d = any(0, 8191);
                    selected_distance(b.nibble(8).bit(len - 7), d);
                    break;
                case 9:
                    len = pick(9, 12);
                    d = any(0, 8191);
                    selected_distance(b.nibble(9).bit((len - 9) >> 1).bit((len - 9) & 1), d);
                    break;
                default:
                    d = any(0, 8191);
                    if (rng() % 2 == 0) {
                        len = pick(13, 28);
                        selected_distance(b.nibble(15).bit(0).nibble(len - 13), d);
                    } else {
                        len = pick(29, 283);
                        selected_distance(b.nibble(15).bit(1).bit(1).byte(len - 29), d);
                    }
                    break;
            }
            produced += len;
            entries += 1;
        }
        b.end();
        const auto ref = reference_decode(b.data());
        // The reference must produce exactly `produced` bytes, so the lengths counted here must
        // match what the builder encoded.
        ASSERT_EQ(ref.result, static_cast<int>(produced)) << iter;
        Bytes out;
        ASSERT_EQ(expand_guarded(b.data(), &out), ref.result) << iter;
        ASSERT_EQ(out, ref.out) << iter;
        // The same stream into an output with no slack, and cut short.
        ASSERT_EQ(expand_guarded(b.data(), nullptr, produced), ref.result) << iter;
        // Dropping only the final byte must fail.
        ASSERT_EQ(expand_guarded(std::span(b.data()).first(b.data().size() - 1), nullptr), kExpandLimitExceeded) << iter;
    }
}

}  // namespace
}  // namespace qpx::codec
