/*
 * Checks the chunk chain at the end of an NRG image against the file's size. nrg_structure_fault
 * finds the footer at the end of the tail, takes from it where the chain starts, bounds the chain
 * by the footer and by the tail it was given, and hands it to ChainChecker. The checker walks
 * chunk headers until END!, builds from the one track table allowed the tracks as libcdio would
 * place them, requires each to lie in the track data before the chain, and checks DAOI and DAOX
 * chunks against those tracks.
 */
#include "discs/nrg_structure.h"

#include <array>
#include <vector>

#include "bytes/byte_order.h"

namespace qpx::cdrom {
namespace {

using bytes::load_be32;
using bytes::load_be64;

// Packs four characters big-endian in the order they appear in the file, so the ids compare
// directly with load_be32 of a chunk header; the fifth array element is the literal's terminator.
constexpr std::uint32_t chunk_id(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

constexpr std::uint32_t kNero = chunk_id("NERO");  // footer: 32-bit offset of the chain
constexpr std::uint32_t kNer5 = chunk_id("NER5");  // footer: 64-bit offset of the chain
constexpr std::uint32_t kCues = chunk_id("CUES");
constexpr std::uint32_t kCuex = chunk_id("CUEX");
constexpr std::uint32_t kDaoi = chunk_id("DAOI");
constexpr std::uint32_t kDaox = chunk_id("DAOX");
constexpr std::uint32_t kEtnf = chunk_id("ETNF");
constexpr std::uint32_t kEtn2 = chunk_id("ETN2");
constexpr std::uint32_t kSinf = chunk_id("SINF");
constexpr std::uint32_t kMtyp = chunk_id("MTYP");
constexpr std::uint32_t kCdtx = chunk_id("CDTX");
constexpr std::uint32_t kEnd = chunk_id("END!");

constexpr std::size_t kChunkHeaderSize = 8;      // id, length (both big-endian)
constexpr std::size_t kCueEntrySize = 8;         // type, track, address/control, reserved, position
constexpr std::size_t kEtnfEntrySize = 20;       // offset, length, mode, start, reserved (32-bit)
constexpr std::size_t kEtn2EntrySize = 32;       // offset, length (64-bit), mode, start, reserved (64-bit)
constexpr std::size_t kDaoHeaderSize = 22;       // size, catalogue number, toc type, first, last track
constexpr std::size_t kDaoEntryCommonSize = 18;  // ISRC, sector size, modes
// Each entry ends, after the common part, in three byte offsets: index 0, index 1 and the track's
// end, 32-bit in DAOI and 64-bit in DAOX.
constexpr std::size_t kDaoiEntrySize = kDaoEntryCommonSize + 3 * 4;
constexpr std::size_t kDaoxEntrySize = kDaoEntryCommonSize + 3 * 8;
constexpr std::size_t kCdTextPackSize = 18;
constexpr int kMaxTracks = 99;
// add_track places a CUES or CUEX track at start + kPregapSectors blocks into the file, and
// tao_track adds one pregap per earlier track to a track's start.
constexpr std::int64_t kPregapSectors = 150;
constexpr std::uint32_t kCueSectorSize = 2336;  // how libcdio places CUES/CUEX tracks in the file
constexpr std::int32_t kLeadInPosition = -150;

// A track as libcdio maps it: `count` sectors from `start`, stored from byte
// `offset` of the file in blocks of `block` bytes.
struct MappedTrack {
    std::int64_t start = 0;
    std::int64_t count = 0;
    std::uint64_t offset = 0;
    std::uint32_t block = 0;
};

std::string id_text(std::uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(id >> shift);
        s += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return s;
}

class ChainChecker {
public:
    ChainChecker(std::span<const std::uint8_t> chain, std::uint64_t data_end) : chain_(chain), data_end_(data_end) {}

    std::string check() {
        std::size_t pos = 0;
        for (;;) {
            if (chain_.size() - pos < kChunkHeaderSize) return "the chunk chain ends without END!";
            const std::uint32_t id = load_be32(chain_, pos);
            const std::uint32_t length = load_be32(chain_, pos + 4);
            // The length is checked against the bytes left after the header, so body never reaches
            // past the chain; the error gives the chunk's place in the file as data_end_ + pos,
            // since data_end_ is where the chain starts.
            const std::size_t room = chain_.size() - pos - kChunkHeaderSize;
            if (length > room)
                return "chunk " + id_text(id) + " at byte " + std::to_string(data_end_ + pos) + " claims " +
                       std::to_string(length) + " bytes, past the end of the file";
            const auto body = chain_.subspan(pos + kChunkHeaderSize, length);
            if (id == kEnd) break;
            if (std::string why = chunk(id, body); !why.empty()) return "chunk " + id_text(id) + ": " + why;
            pos += kChunkHeaderSize + length;
        }
        if (tracks_.empty()) return "no track table (CUES, CUEX, ETNF or ETN2)";
        return {};
    }

private:
    std::string chunk(std::uint32_t id, std::span<const std::uint8_t> body) {
        switch (id) {
        case kCues:
        case kCuex:
        case kEtnf:
        case kEtn2:
            // Any of the four table kinds counts as the one track table; a second of any kind is
            // refused.
            if (has_track_table_) return "a second track table";
            has_track_table_ = true;
            if (id == kCues) return cues(body);
            if (id == kCuex) return cuex(body);
            return id == kEtnf ? etnf(body) : etn2(body);
        case kDaoi: return dao(body, kDaoiEntrySize);
        case kDaox: return dao(body, kDaoxEntrySize);
        case kSinf:
        case kMtyp: return body.size() == 4 ? std::string() : "length " + std::to_string(body.size()) + ", not 4";
        case kCdtx:
            return body.size() % kCdTextPackSize == 0 ? std::string() : "not a whole number of CD-TEXT packs";
        case kNero:
        case kNer5: return "a footer in the middle of the chunk chain";
        default: return {};  // other chunks are skipped
        }
    }

    std::string cues(std::span<const std::uint8_t> body) {
        if (body.size() % kCueEntrySize != 0) return "not a whole number of entries";
        const std::size_t entries = body.size() / kCueEntrySize;
        if (entries < 3) return "no track in the table";
        // Entry 0 is the lead-in; then a pair of entries per track.
        for (std::size_t i = 1; i + 1 < entries; i += 2) {
            // The loop stops while a whole pair remains: with 4 entries, entries 1 and 2 make the
            // one track and entry 3 is not read.
            const std::size_t at = i * kCueEntrySize;
            const std::size_t next = at + kCueEntrySize;
            // Within a pair, byte 1 (the track) must match, and a nonzero high nibble in byte 2
            // marks the minutes, seconds and frames form, which is refused.
            if (body[at + 1] != body[next + 1]) return "a track's two entries name different tracks";
            if (body[at + 2] >> 4 != 0) return "track positions given as minutes, seconds and frames cannot be read";
            const auto start = static_cast<std::int32_t>(load_be32(body, at + 4));
            const std::uint32_t length = load_be32(body, next + 4);
            // The first entry's position is the start and the second's, doubled, the count:
            // positions 0 and 1000 give 2000 sectors of 2336 bytes from byte 150 * 2336 = 350400.
            if (std::string why = add_track(start, 2 * std::int64_t{length}, kCueSectorSize); !why.empty()) return why;
        }
        return {};
    }

    std::string cuex(std::span<const std::uint8_t> body) {
        if (body.size() % kCueEntrySize != 0) return "not a whole number of entries";
        const std::size_t entries = body.size() / kCueEntrySize;
        if (entries < 4 || entries % 2 != 0) return "not a lead-in, a pair of entries per track and a lead-out";
        if (static_cast<std::int32_t>(load_be32(body, 4)) != kLeadInPosition) return "the lead-in is not at -150";
        // Entry 1 is skipped; from entry 2 each pair gives a track running from the first entry's
        // position to the second's, and the two must carry different track bytes. Example:
        // positions 0 and 300 give 300 sectors of 2336 bytes from byte 350400.
        for (std::size_t i = 2; i < entries; i += 2) {
            const std::size_t at = i * kCueEntrySize;
            const std::size_t next = at + kCueEntrySize;
            if (body[at + 2] >> 4 > 1) return "an entry of unknown address form";
            if (body[at + 1] == body[next + 1]) return "a track ends where it starts";
            const auto start = static_cast<std::int32_t>(load_be32(body, at + 4));
            const auto end = static_cast<std::int32_t>(load_be32(body, next + 4));
            if (std::string why = add_track(start, std::int64_t{end} - start, kCueSectorSize); !why.empty())
                return why;
        }
        return {};
    }

    // The sector size given to a track of each mode; modes 6 and 0x20 are accepted only in a
    // 32-bit table, and 0 marks a mode that is refused.
    static std::uint32_t block_of_mode(std::uint32_t mode, bool wide) {
        switch (mode) {
        case 0:
        case 2: return 2048;
        case 3: return 2336;
        case 6:
        case 0x20: return wide ? 0 : 2336;
        case 7: return 2352;
        default: return 0;
        }
    }

    std::string etnf(std::span<const std::uint8_t> body) {
        if (body.size() % kEtnfEntrySize != 0) return "not a whole number of entries";
        const std::size_t entries = body.size() / kEtnfEntrySize;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t at = i * kEtnfEntrySize;
            // ETNF reads offset, length, mode and first sector as 32-bit fields from bytes 0, 4, 8
            // and 12; ETN2 reads offset and length as 64-bit fields from 0 and 8, then mode and
            // first sector as 32-bit fields from 16 and 20.
            if (std::string why = tao_track(i, load_be32(body, at), load_be32(body, at + 4), load_be32(body, at + 8),
                                            load_be32(body, at + 12), false);
                !why.empty())
                return why;
        }
        return tracks_.empty() ? "no track in the table" : "";
    }

    std::string etn2(std::span<const std::uint8_t> body) {
        if (body.size() % kEtn2EntrySize != 0) return "not a whole number of entries";
        const std::size_t entries = body.size() / kEtn2EntrySize;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t at = i * kEtn2EntrySize;
            if (std::string why = tao_track(i, load_be64(body, at), load_be64(body, at + 8), load_be32(body, at + 16),
                                            load_be32(body, at + 20), true);
                !why.empty())
                return why;
        }
        return tracks_.empty() ? "no track in the table" : "";
    }

    // A track written on its own: `offset` and `length` in bytes, `first`
    // its first sector without the pregaps before it.
    std::string tao_track(std::size_t index, std::uint64_t offset, std::uint64_t length, std::uint32_t mode,
                          std::uint32_t first, bool wide) {
        const std::string which = "track " + std::to_string(index + 1);
        std::uint32_t block = block_of_mode(mode, wide);
        if (block == 0) return which + " has the unknown mode " + std::to_string(mode);
        if (offset > UINT32_MAX || length > UINT32_MAX) return which + " lies past 4 GiB, where it cannot be read";
        if (wide) block = wide_block(block, offset, length, first);
        if (length % block != 0) return which + ": its length is not a whole number of sectors";
        if (std::uint64_t{first} * block != offset) return which + ": its offset does not match its first sector";
        // Each earlier track adds one pregap: track 2 (index 1) with first sector 1000 starts at
        // 1150, with length / block sectors from the given offset.
        return add_track(std::int64_t{first} + static_cast<std::int64_t>(index) * kPregapSectors,
                         static_cast<std::int64_t>(length / block), block, offset);
    }

    // libcdio guesses the sector size of a 64-bit table's track from its
    // length and offset when its mode does not fit them.
    static std::uint32_t wide_block(std::uint32_t block, std::uint64_t offset, std::uint64_t length,
                                    std::uint32_t first) {
        // Example: mode 0 (2048) with length 23520 and first sector 10 at offset 23520: 23520 is
        // no multiple of 2048 or 2336, so 2352 is taken, and 10 * 2352 = 23520 matches the offset.
        // The offset test comes second and can replace what the length test chose.
        constexpr std::array<std::uint32_t, 3> sizes = {2048, 2336, 2352};
        if (length % block != 0)
            for (std::uint32_t s : sizes)
                if (length % s == 0) {
                    block = s;
                    break;
                }
        if (std::uint64_t{first} * block != offset)
            for (std::uint32_t s : sizes)
                if (std::uint64_t{first} * s == offset) {
                    block = s;
                    break;
                }
        return block;
    }

    std::string add_track(std::int64_t start, std::int64_t count, std::uint32_t block) {
        return add_track(start, count, block, static_cast<std::uint64_t>(start + kPregapSectors) * block);
    }

    std::string add_track(std::int64_t start, std::int64_t count, std::uint32_t block, std::uint64_t offset) {
        const std::string which = "track " + std::to_string(tracks_.size() + 1);
        // Checks in this order: at most 99 tracks, a start not below 0, at least one sector, a
        // start not inside the track before (so tracks come in rising order), and the bytes within
        // data_end_.
        if (tracks_.size() == kMaxTracks) return "more than 99 tracks";
        if (start < 0) return which + " starts before the disc";
        if (count <= 0) return which + " has no sectors";
        if (!tracks_.empty() && start < tracks_.back().start + tracks_.back().count)
            return which + " starts before the track above it ends";
        const std::uint64_t bytes = static_cast<std::uint64_t>(count) * block;
        if (offset > data_end_ || bytes > data_end_ - offset)
            return which + " (" + std::to_string(bytes) + " bytes from byte " + std::to_string(offset) +
                   ") lies past the end of the file's track data (" + std::to_string(data_end_) + " bytes)";
        tracks_.push_back({start, count, offset, block});
        return {};
    }

    std::string dao(std::span<const std::uint8_t> body, std::size_t entry_size) {
        // A DAO chunk is checked against the tracks already built, so it must come after the track
        // table.
        if (!has_track_table_) return "comes before the track table";
        const std::size_t needed = kDaoHeaderSize + tracks_.size() * entry_size;
        // Extra bytes after the entries are allowed: DAOI with 2 tracks needs at least 22 + 2 * 30
        // = 82 bytes.
        if (body.size() < needed)
            return "length " + std::to_string(body.size()) + " too short for " + std::to_string(tracks_.size()) +
                   " tracks (" + std::to_string(needed) + ")";
        const bool wide = entry_size == kDaoxEntrySize;
        std::uint64_t previous_end = 0;
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            const std::size_t at = kDaoHeaderSize + i * entry_size + kDaoEntryCommonSize;
            auto field = [&](int n) -> std::uint64_t {
                return wide ? load_be64(body, at + 8 * n) : std::uint64_t{load_be32(body, at + 4 * n)};
            };
            const std::uint64_t index0 = field(0), index1 = field(1), end = field(2);
            // Offsets must never go down, within a track or from one track to the next, and the
            // last must lie within the track data.
            if (!(previous_end <= index0 && index0 <= index1 && index1 <= end && end <= data_end_))
                return "track " + std::to_string(i + 1) + " (bytes " + std::to_string(index0) + " to " +
                       std::to_string(end) + ") is out of order or past the end of the file's track data (" +
                       std::to_string(data_end_) + " bytes)";
            previous_end = end;
        }
        return {};
    }

    std::span<const std::uint8_t> chain_;
    std::uint64_t data_end_;
    bool has_track_table_ = false;
    std::vector<MappedTrack> tracks_;
};

}  // namespace

std::optional<std::string> nrg_structure_fault(std::span<const std::uint8_t> tail, std::uint64_t file_size) {
    constexpr std::size_t kShortFooter = 8, kLongFooter = 12;
    // The tail must hold a 12-byte footer even when the file's is the 8-byte one, and it cannot be
    // larger than the file.
    if (file_size < kLongFooter || tail.size() < kLongFooter || tail.size() > file_size)
        return "too short for an NRG image";
    std::uint64_t chain_start = 0;
    std::size_t footer = 0;
    // NERO: the last 8 bytes are the id and a 32-bit chain offset; NER5: the last 12 are the id
    // and a 64-bit offset. NERO is tried first.
    if (load_be32(tail, tail.size() - kShortFooter) == kNero) {
        chain_start = load_be32(tail, tail.size() - 4);
        footer = kShortFooter;
    } else if (load_be32(tail, tail.size() - kLongFooter) == kNer5) {
        chain_start = load_be64(tail, tail.size() - kShortFooter);
        footer = kLongFooter;
    } else {
        return "no NRG footer (NERO or NER5) at the end of the file";
    }
    const std::uint64_t footer_start = file_size - footer;
    if (chain_start >= footer_start)
        return "the chunk chain is said to start at byte " + std::to_string(chain_start) + ", past the end of the file (" +
               std::to_string(file_size) + " bytes)";
    const std::uint64_t chain_size = footer_start - chain_start;
    // Only the tail's bytes are at hand, so a chain longer than the tail before the footer is
    // refused, as well as one over kMaxNrgChunkBytes.
    if (chain_size > kMaxNrgChunkBytes || chain_size > tail.size() - footer)
        return "the chunk chain is said to be " + std::to_string(chain_size) + " bytes long, more than any NRG image's";
    // Example: a 1000000-byte file whose NERO footer says 999900 has its footer at 999992 and a
    // 92-byte chain, the tail's bytes just before its last 8.
    const auto chain = tail.subspan(tail.size() - footer - chain_size, chain_size);
    if (std::string why = ChainChecker(chain, chain_start).check(); !why.empty()) return why;
    return std::nullopt;
}

}  // namespace qpx::cdrom
