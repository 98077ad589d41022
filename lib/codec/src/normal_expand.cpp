// Normal-compression block decoder.
//
// Bounds: checking the output and read positions only after each token (as
// the format's first decoder did) lets a crafted token write up to 283 bytes
// past 32,768 and lets reservoir words and literal runs read past the payload. Here every field read
// is checked against the payload before it is taken and every token's length is
// checked against the output before anything is written, so the decoder never
// reads past `payload` and never writes past `out` (or past 32,768 bytes). The
// history is a ring on the stack (33 KB) of more entries than the farthest
// distance (8,191) reaches; its entry count is bounded by the output length.
//
// Two loops share the decoder state. The fast loop runs while at least
// kFastInput payload bytes remain and a whole token of the longest kind (plus
// the overshoot of its chunked copies) fits below the output limit: there no
// field read can reach the end of either buffer, so it reads its fields
// without checks (a reservoir read loads the word at the read position ahead
// of knowing whether the reservoir runs out), takes the common match codes
// through a table and copies in 16-byte chunks. The careful loop takes over
// for the last tokens and checks every field; both decode the same stream the
// same way.
#include "qpx/codec/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qpx::codec {
namespace {

// Distances reach 8,191 entries back. The ring holds twice that, so that the
// history entries of a literal run can be written 8 at a time: the entries
// written beyond the run are slots of future entries or of entries more than
// 8,191 back, never ones a distance can still name.
constexpr std::size_t kRing = 16384;
constexpr std::size_t kRingMask = kRing - 1;
constexpr std::size_t kHistChunk = 8;
constexpr std::size_t kMaxLiteralRun = 280;   // 25 + 255
constexpr std::size_t kMaxMatch = 283;        // 29 + 254
constexpr std::size_t kWild = 16;             // chunk of the unchecked copies
constexpr std::size_t kShortLiterals = 24;    // codes 10..14: 1..24 bytes, copied as 32

// Payload bytes the fast loop needs ahead of the read position for one token
// other than a long literal run: two reservoir words, two bytes, the 4-byte
// word each refill loads whether it is taken or not, and a short literal run
// copied as 32 bytes. Long runs check the payload themselves.
constexpr std::ptrdiff_t kFastInput = 64;
// Output room the fast loop keeps below the limit: the longest token plus the
// overshoot of its 16-byte chunks.
constexpr std::size_t kFastOutput = kMaxLiteralRun + kWild;
static_assert((kMaxMatch + kWild - 1) / kWild * kWild <= kFastOutput && 2 * kWild <= kFastOutput);

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void copy16(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, kWild); }

// The head of a match token of codes 0..9 after its code nibble: how many bits
// it takes (length bits, then the selected distance's flag), and for every
// value of those bits the length and whether a long distance follows.
struct MatchHead {
    std::uint8_t length;
    std::uint8_t long_distance;  // 1: nibble(s) and byte follow
    std::uint8_t high;           // distance high byte when no nibble is read (code 3: 1)
};
constexpr std::array<std::uint8_t, 10> kMatchBits = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3};

constexpr std::array<MatchHead, 80> make_match_heads() {
    std::array<MatchHead, 80> t{};
    for (unsigned code = 0; code < 10; ++code) {
        for (unsigned v = 0; v < 8; ++v) {
            MatchHead& h = t[code * 8 + v];
            const unsigned b0 = v & 1, b1 = (v >> 1) & 1, b2 = (v >> 2) & 1;  // in stream order
            switch (code) {
                case 0: h = {3, 0, 0}; break;
                case 1: h = {4, 0, 0}; break;
                case 2: h = {5, 0, 0}; break;
                case 3: h = {3, 0, 1}; break;
                case 4: h = {3, 0, 0}; break;  // decided by its nibble
                case 5: h = {4, 1, 0}; break;
                case 6: h = {5, 1, 0}; break;
                case 7: h = {6, static_cast<std::uint8_t>(b0), 0}; break;
                case 8: h = {static_cast<std::uint8_t>(7 + b0), static_cast<std::uint8_t>(b1), 0}; break;
                default: h = {static_cast<std::uint8_t>(9 + 2 * b0 + b1), static_cast<std::uint8_t>(b2), 0}; break;
            }
        }
    }
    return t;
}
constexpr std::array<MatchHead, 80> kMatchHeads = make_match_heads();

// Literal codes 10..14: the bits each takes, and the count for every value of
// them (bits in stream order from the lowest place; code 14 adds its nibble).
constexpr std::array<std::uint8_t, 5> kLiteralBits = {0, 0, 1, 2, 0};
constexpr std::array<std::array<std::uint8_t, 4>, 5> kLiteralCount = {{
    {1, 1, 1, 1},  // 10
    {2, 2, 2, 2},  // 11
    {3, 4, 3, 4},  // 12: 3 + b
    {5, 7, 6, 8},  // 13: 5 + 2 * b1 + b2
    {9, 9, 9, 9},  // 14: 9 + nibble
}};

// Writes the history entries of a literal run of `count` bytes starting at
// output position `op` into ring slot `h` onwards, 8 at a time.
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
inline void append_literal_entries(std::uint16_t* hist, std::size_t h, std::size_t op, std::size_t count) {
    const U16x8 step = {8, 8, 8, 8, 8, 8, 8, 8};
    U16x8 entries = U16x8{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<std::uint16_t>(op);
    for (std::size_t i = 0; i < count; i += kHistChunk) {
        std::memcpy(hist + h + i, &entries, sizeof entries);
        entries += step;
    }
    if (h + count > kRing) [[unlikely]] std::memcpy(hist, hist + kRing, (h + count - kRing) * sizeof hist[0]);
}

// Copies a match of `len` bytes from `off` bytes back. The destination may
// take up to 2 * kWild - 1 bytes more than `len` (at least 32 bytes in all).
inline void copy_match(std::uint8_t* dst, std::size_t off, std::size_t len) {
    const std::uint8_t* from = dst - off;
    if (off >= kWild) [[likely]] {
        // Each chunk reads only bytes written before it. Most matches are
        // shorter than 32 bytes: two chunks without a loop test.
        copy16(dst, from);
        copy16(dst + kWild, from + kWild);
        for (std::size_t i = 2 * kWild; i < len; i += kWild) copy16(dst + i, from + i);
    } else if (off >= 8) {
        for (std::size_t i = 0; i < len; i += 8) std::memcpy(dst + i, from + i, 8);
    } else if (off == 1) {
        std::uint8_t pattern[kWild];
        std::memset(pattern, *from, kWild);
        for (std::size_t i = 0; i < len; i += kWild) std::memcpy(dst + i, pattern, kWild);
    } else {
        for (std::size_t i = 0; i < len; ++i) dst[i] = from[i];
    }
}

}  // namespace

int normal_expand(std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
    const std::uint8_t* ip = payload.data();
    const std::uint8_t* const iend = ip + payload.size();
    std::uint8_t* const obase = out.data();
    const std::size_t ocap = out.size();
    const std::size_t olimit = std::min(ocap, kNormalMaxOutput);
    std::size_t op = 0;

    // History ring plus a tail so that a literal run's entries are written in
    // one straight loop; the part that lands in the tail is copied to the front.
    // Not initialised: only entries already appended are ever read.
    std::uint16_t hist[kRing + kMaxLiteralRun + kHistChunk];
    std::size_t hcount = 0;  // entries appended so far (<= op)

    // Reservoirs: the unread fields in the low bits, zeros above them.
    std::uint64_t nword = 0;
    unsigned nleft = 0;  // nibbles left in nword
    std::uint64_t bword = 0;
    unsigned bleft = 0;  // bits left in bword

    // ---- fast loop ----------------------------------------------------------
    // Takes k (0..3) bits or nibbles, the first in the lowest place. The word
    // at the read position is loaded every time and kept only when the
    // reservoir runs out; a count of 0 takes nothing.
    const auto take_bits = [&](unsigned k) __attribute__((always_inline)) {
        const std::uint64_t joined = bword | (static_cast<std::uint64_t>(load32(ip)) << bleft);
        const bool refill = bleft < k;
        const unsigned v = static_cast<unsigned>(joined) & ((1u << k) - 1);
        bword = (refill ? joined : bword) >> k;
        bleft = bleft + (refill ? 32 : 0) - k;
        ip += refill ? 4 : 0;
        return v;
    };
    const auto take_nibbles = [&](unsigned k) __attribute__((always_inline)) {
        const std::uint64_t joined = nword | (static_cast<std::uint64_t>(load32(ip)) << (4 * nleft));
        const bool refill = nleft < k;
        const unsigned v = static_cast<unsigned>(joined) & ((1u << (4 * k)) - 1);
        nword = (refill ? joined : nword) >> (4 * k);
        nleft = nleft + (refill ? 8 : 0) - k;
        ip += refill ? 4 : 0;
        return v;
    };
    // Long distance after its flag: nibble n, a second nibble when n is 0, then
    // the low byte. `taken` is 0 when no long distance follows (nothing read).
    const auto long_high = [&](unsigned taken) __attribute__((always_inline)) {
        const std::uint64_t joined = nword | (static_cast<std::uint64_t>(load32(ip)) << (4 * nleft));
        const unsigned n = static_cast<unsigned>(joined) & 15u;
        const unsigned m = static_cast<unsigned>(joined >> 4) & 15u;
        const unsigned k = taken ? (n == 0 ? 2u : 1u) : 0u;
        const bool refill = nleft < k;
        nword = (refill ? joined : nword) >> (4 * k);
        nleft = nleft + (refill ? 8 : 0) - k;
        ip += refill ? 4 : 0;
        return taken ? (n == 0 ? 16 + m : n) : 0u;
    };

    // Last output position where a token may start in the fast loop.
    const bool fast = olimit >= kMaxMatch && ocap >= kFastOutput && iend - ip >= kFastInput;
    const std::size_t fast_end = fast ? std::min(olimit - kMaxMatch, ocap - kFastOutput) : 0;
    const std::uint8_t* const fast_in_end = fast ? iend - kFastInput : ip;
    while (fast && ip <= fast_in_end && op <= fast_end) {
        const unsigned code = take_nibbles(1);
        unsigned len;
        unsigned dist;
        if (code < 4) {
            // Length 3, 4 or 5 at a byte distance; code 3: 256 + byte.
            len = kMatchHeads[code * 8].length;
            dist = kMatchHeads[code * 8].high * 256 + *ip++;
        } else if (code < 10) {
            const MatchHead& h = kMatchHeads[code * 8 + take_bits(kMatchBits[code])];
            // Nibbles, without branches: code 4 takes one (n); a long distance
            // one, or two when the first is 0; the rest none.
            const std::uint64_t joined = nword | (static_cast<std::uint64_t>(load32(ip)) << (4 * nleft));
            const unsigned n = static_cast<unsigned>(joined) & 15u;
            const unsigned m = static_cast<unsigned>(joined >> 4) & 15u;
            const bool code4 = code == 4;
            const unsigned k = code4 ? 1u : (h.long_distance ? (n == 0 ? 2u : 1u) : 0u);
            const bool refill = nleft < k;
            nword = (refill ? joined : nword) >> (4 * k);
            nleft = nleft + (refill ? 8 : 0) - k;
            ip += refill ? 4 : 0;
            const unsigned high = code4 ? n : (h.long_distance ? (n == 0 ? 16 + m : n) : h.high);
            // Code 4 with n = 0 or 1: length 3 + n at distance 0, no byte.
            const bool near = code4 && n < 2;
            len = near ? 3 + n : h.length;
            dist = near ? 0 : high * 256 + *ip;
            ip += near ? 0 : 1;
        } else if (code < 15) {
            // Short literal run, copied and entered as 32.
            const unsigned i = code - 10;
            const unsigned lit = kLiteralCount[i][take_bits(kLiteralBits[i])] + take_nibbles(code == 14);
            copy16(obase + op, ip);
            copy16(obase + op + kWild, ip + kWild);
            ip += lit;
            append_literal_entries(hist, hcount & kRingMask, op, kShortLiterals);
            hcount += lit;
            op += lit;
            continue;
        } else {
            if (take_bits(1) == 0) {
                len = 13 + take_nibbles(1);
            } else {
                const unsigned c = take_bits(1);
                const unsigned v = *ip++;
                if (c == 0) {
                    // Long literal run: the payload may end inside it.
                    const std::size_t lit = 25 + v;
                    const std::size_t avail = static_cast<std::size_t>(iend - ip);
                    if (avail < lit) [[unlikely]] return kExpandLimitExceeded;
                    std::uint8_t* dst = obase + op;
                    if (avail >= lit + kWild) {
                        for (std::size_t i = 0; i < lit; i += kWild) copy16(dst + i, ip + i);
                    } else {
                        std::memcpy(dst, ip, lit);
                    }
                    ip += lit;
                    append_literal_entries(hist, hcount & kRingMask, op, lit);
                    hcount += lit;
                    op += lit;
                    continue;
                }
                if (v == 255) return static_cast<int>(op);
                len = 29 + v;
            }
            const unsigned high = long_high(take_bits(1));
            dist = high * 256 + *ip++;
        }
        // Match: distance counts history entries back from the newest.
        if (dist >= hcount) [[unlikely]] return kExpandBadDistance;
        const std::size_t src = hist[(hcount - 1 - dist) & kRingMask];
        hist[hcount & kRingMask] = static_cast<std::uint16_t>(op);
        ++hcount;
        copy_match(obase + op, op - src, len);  // op - src >= 1: every entry lies before op
        op += len;
    }

    // ---- careful loop -------------------------------------------------------
#define QPX_FAIL_IF(cond) \
    do {                  \
        if (cond) [[unlikely]] return kExpandLimitExceeded; \
    } while (0)
#define QPX_NIBBLE(dst)                              \
    do {                                             \
        if (nleft == 0) {                            \
            QPX_FAIL_IF(iend - ip < 4);              \
            nword = load32(ip);                      \
            ip += 4;                                 \
            nleft = 8;                               \
        }                                            \
        (dst) = nword & 15u;                         \
        nword >>= 4;                                 \
        --nleft;                                     \
    } while (0)
#define QPX_BIT(dst)                                 \
    do {                                             \
        if (bleft == 0) {                            \
            QPX_FAIL_IF(iend - ip < 4);              \
            bword = load32(ip);                      \
            ip += 4;                                 \
            bleft = 32;                              \
        }                                            \
        (dst) = bword & 1u;                          \
        bword >>= 1;                                 \
        --bleft;                                     \
    } while (0)
#define QPX_BYTE(dst)                                \
    do {                                             \
        QPX_FAIL_IF(ip == iend);                     \
        (dst) = *ip++;                               \
    } while (0)
    // Long distance: nibble n; n != 0: n*256 + byte; n == 0: (16 + nibble)*256 + byte.
#define QPX_LONGDIST(dst)                            \
    do {                                             \
        unsigned n_, b_;                             \
        QPX_NIBBLE(n_);                              \
        if (n_ == 0) {                               \
            QPX_NIBBLE(n_);                          \
            n_ += 16;                                \
        }                                            \
        QPX_BYTE(b_);                                \
        (dst) = n_ * 256u + b_;                      \
    } while (0)
#define QPX_SELDIST(dst)                             \
    do {                                             \
        unsigned f_;                                 \
        QPX_BIT(f_);                                 \
        if (f_) {                                    \
            QPX_LONGDIST(dst);                       \
        } else {                                     \
            QPX_BYTE(dst);                           \
        }                                            \
    } while (0)

    for (;;) {
        unsigned code;
        QPX_NIBBLE(code);
        unsigned len = 0;
        unsigned dist = 0;
        unsigned lit = 0;
        switch (code) {
            case 0: len = 3; QPX_BYTE(dist); break;
            case 1: len = 4; QPX_BYTE(dist); break;
            case 2: len = 5; QPX_BYTE(dist); break;
            case 3: len = 3; QPX_BYTE(dist); dist += 256; break;
            case 4: {
                unsigned n;
                QPX_NIBBLE(n);
                if (n < 2) {
                    len = 3 + n;
                    dist = 0;
                } else {
                    unsigned b;
                    QPX_BYTE(b);
                    len = 3;
                    dist = n * 256 + b;
                }
                break;
            }
            case 5: len = 4; QPX_LONGDIST(dist); break;
            case 6: len = 5; QPX_LONGDIST(dist); break;
            case 7: len = 6; QPX_SELDIST(dist); break;
            case 8: {
                unsigned b;
                QPX_BIT(b);
                len = 7 + b;
                QPX_SELDIST(dist);
                break;
            }
            case 9: {
                unsigned b1, b2;
                QPX_BIT(b1);
                QPX_BIT(b2);
                len = 9 + 2 * b1 + b2;
                QPX_SELDIST(dist);
                break;
            }
            case 10: lit = 1; break;
            case 11: lit = 2; break;
            case 12: {
                unsigned b;
                QPX_BIT(b);
                lit = 3 + b;
                break;
            }
            case 13: {
                unsigned b1, b2;
                QPX_BIT(b1);
                QPX_BIT(b2);
                lit = 5 + 2 * b1 + b2;
                break;
            }
            case 14: {
                unsigned n;
                QPX_NIBBLE(n);
                lit = 9 + n;
                break;
            }
            default: {  // 15
                unsigned b;
                QPX_BIT(b);
                if (b == 0) {
                    unsigned n;
                    QPX_NIBBLE(n);
                    len = 13 + n;
                    QPX_SELDIST(dist);
                } else {
                    unsigned c, v;
                    QPX_BIT(c);
                    QPX_BYTE(v);
                    if (c == 0) {
                        lit = 25 + v;
                    } else if (v == 255) {
                        return static_cast<int>(op);
                    } else {
                        len = 29 + v;
                        QPX_SELDIST(dist);
                    }
                }
                break;
            }
        }

        if (lit != 0) {
            // Literal run: bytes straight from the read position.
            QPX_FAIL_IF(static_cast<std::size_t>(iend - ip) < lit);
            QPX_FAIL_IF(olimit - op < lit);
            std::uint8_t* dst = obase + op;
            if (static_cast<std::size_t>(iend - ip) >= lit + kWild && ocap - op >= lit + kWild) {
                for (unsigned i = 0; i < lit; i += kWild) std::memcpy(dst + i, ip + i, kWild);
            } else {
                std::memcpy(dst, ip, lit);
            }
            ip += lit;
            const std::size_t h = hcount & kRingMask;
            for (unsigned i = 0; i < lit; i += kHistChunk) {
                for (unsigned j = 0; j < kHistChunk; ++j) hist[h + i + j] = static_cast<std::uint16_t>(op + i + j);
            }
            if (h + lit > kRing) std::memcpy(hist, hist + kRing, (h + lit - kRing) * sizeof hist[0]);
            hcount += lit;
            op += lit;
            continue;
        }

        // Match: distance counts history entries back from the newest.
        if (dist >= hcount) [[unlikely]] return kExpandBadDistance;
        const std::size_t src = hist[(hcount - 1 - dist) & kRingMask];
        QPX_FAIL_IF(olimit - op < len);
        hist[hcount & kRingMask] = static_cast<std::uint16_t>(op);
        ++hcount;
        std::uint8_t* dst = obase + op;
        const std::uint8_t* from = obase + src;
        const std::size_t off = op - src;  // >= 1: every entry lies before op
        if (off >= 8 && ocap - op >= len + kWild) {
            // Chunks of 8 never read bytes this copy has yet to write.
            for (unsigned i = 0; i < len; i += 8) std::memcpy(dst + i, from + i, 8);
        } else if (off == 1) {
            std::memset(dst, *from, len);
        } else {
            for (unsigned i = 0; i < len; ++i) dst[i] = from[i];
        }
        op += len;
    }
#undef QPX_FAIL_IF
#undef QPX_NIBBLE
#undef QPX_BIT
#undef QPX_BYTE
#undef QPX_LONGDIST
#undef QPX_SELDIST
}

}  // namespace qpx::codec
