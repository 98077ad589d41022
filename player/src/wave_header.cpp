/*
 * Checks the start of a RIFF WAVE file and finds its format and sound data. parse_wave_header
 * walks the chunks after the 12-byte RIFF header in file order, checking each "fmt " chunk it
 * meets. It returns the latest format together with the offset and stated size of the first "data"
 * chunk. Only the bytes in `head` are walked, so a chunk that lies beyond them counts as missing.
 * Every refusal sets `why`.
 */
#include "wave_header.h"

#include <string_view>

#include "bytes/byte_order.h"

namespace qpx::player {
namespace {

constexpr std::size_t kChunkHeader = 8;
constexpr std::uint32_t kPcmSizes = 16;
constexpr std::uint32_t kExtendedSizes = 18;
constexpr std::uint16_t kTagPcm = 1;

// False when `b` ends before the four bytes, so a chunk id that the buffer cuts off never matches.
bool id_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) {
    return b.size() >= at + 4 && std::string_view(reinterpret_cast<const char*>(b.data() + at), 4) == id;
}

std::optional<WaveLayout> refuse(std::string& why, std::string text) {
    why = std::move(text);
    return std::nullopt;
}

}  // namespace

std::optional<WaveLayout> parse_wave_header(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                            std::string& why) {
    if (head.size() < 12 || !id_is(head, 0, "RIFF") || !id_is(head, 8, "WAVE"))
        return refuse(why, "not a RIFF WAVE file");

    std::optional<WaveFormat> format;
    std::uint64_t at = 12;
    // `at` is 64-bit so body + size cannot wrap for a 32-bit size near its maximum. The loop ends
    // when a whole 8-byte chunk header no longer fits in `head`.
    while (at + kChunkHeader <= head.size()) {
        const std::uint32_t size = bytes::load_le32(head, at + 4);
        const std::uint64_t body = at + kChunkHeader;
        if (id_is(head, at, "data")) {
            if (!format) return refuse(why, "the \"data\" chunk comes before the \"fmt \" chunk");
            // The data size is returned as stated, not checked against file_size. For example, a
            // 16-byte "fmt " chunk at 12 puts the "data" header at 36, so data_offset is 44.
            return WaveLayout{*format, body, size};
        }
        if (id_is(head, at, "fmt ")) {
            if (size < kPcmSizes) return refuse(why, "the \"fmt \" chunk is shorter than 16 bytes");
            // The file size is checked first, so a chunk that lies inside the file but past the
            // bytes read gets the separate reason below.
            if (body + size > file_size) return refuse(why, "the \"fmt \" chunk runs past the end of the file");
            if (body + size > head.size()) return refuse(why, "the \"fmt \" chunk is too large");
            const auto fmt = head.subspan(body, size);
            WaveFormat f;
            f.tag = bytes::load_le16(fmt, 0);
            f.channels = bytes::load_le16(fmt, 2);
            f.sample_rate = bytes::load_le32(fmt, 4);
            f.bytes_per_second = bytes::load_le32(fmt, 8);
            f.block_align = bytes::load_le16(fmt, 12);
            f.bits_per_sample = bytes::load_le16(fmt, 14);
            // The extra-size word is read only for non-PCM formats whose chunk is long enough to
            // hold it. For example, an 18-byte chunk naming 2 extra bytes needs 20 bytes and is
            // refused.
            if (f.tag != kTagPcm && size >= kExtendedSizes) {
                f.extra_size = bytes::load_le16(fmt, 16);
                if (kExtendedSizes + std::uint64_t{f.extra_size} > size)
                    return refuse(why, "the \"fmt \" chunk's extra bytes run past the chunk");
            }
            if (f.channels == 0 || f.sample_rate == 0 || f.block_align == 0)
                return refuse(why, "the \"fmt \" chunk names no channels, rate or block size");
            // For PCM, a block must be the channel count times whole bytes per sample. Two
            // channels of 16 bits need block_align 4; 24 bits round up to 3 bytes, so two channels
            // need 6.
            if (f.tag == kTagPcm &&
                (f.bits_per_sample == 0 || f.block_align != f.channels * ((f.bits_per_sample + 7u) / 8u)))
                return refuse(why, "the \"fmt \" chunk's block size does not match its channels and bits");
            format = f;
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1u);
    }
    // Reached when the header bytes run out before any "data" chunk; the reason names the chunk
    // that was not found.
    return refuse(why, format ? "no \"data\" chunk" : "no \"fmt \" chunk");
}

}  // namespace qpx::player
