/*
 * Provides sector sources for the writer: a file or a memory buffer of fixed-size sectors, and an
 * adapter that builds raw CD sectors from 2,048-byte user data. Every read first checks, through
 * check_span, that the buffer holds whole sectors lying inside the source.
 */
#include "qpx/container_writer/sector_source.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "qpx/container/format.h"

namespace qpx::container_writer {
namespace {

// Packs two decimal digits into one byte, so 42 becomes 0x42; v must be below 100.
std::uint8_t to_bcd(unsigned v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

void check_span(std::span<std::uint8_t> out, std::size_t sector_bytes, std::uint32_t first,
                std::uint32_t count) {
    if (out.size() % sector_bytes != 0) throw std::invalid_argument("partial sector requested");
    // The 64-bit sum keeps a first near the 32-bit limit from wrapping past the check.
    if (static_cast<std::uint64_t>(first) + out.size() / sector_bytes > count)
        throw std::out_of_range("sector " + std::to_string(first) + " beyond the source");
}

}  // namespace

FileSectorSource::FileSectorSource(const std::filesystem::path& path, std::size_t sector_bytes)
    : sector_bytes_(sector_bytes) {
    std::error_code ec;
    file_ = container::open_for_reading(path, ec);
    if (!file_.is_open()) throw std::runtime_error("cannot open " + path.string() + ": " + ec.message());
    const std::int64_t size = container::file_size(file_.get());
    if (size < 0) throw std::runtime_error("cannot size " + path.string());
    // A trailing partial sector is dropped: a 5,000-byte file of 2,048-byte sectors has 2.
    count_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) / sector_bytes);
}

void FileSectorSource::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    check_span(out, sector_bytes_, first, count_);
    std::error_code ec;
    if (container::pread_full(file_.get(), out, std::uint64_t{first} * sector_bytes_, ec) != out.size())
        throw std::runtime_error("short read from sector source: " + ec.message());
}

MemorySectorSource::MemorySectorSource(std::vector<std::uint8_t> bytes, std::size_t sector_bytes)
    : bytes_(std::move(bytes)), sector_bytes_(sector_bytes) {
    if (bytes_.size() % sector_bytes_ != 0) throw std::invalid_argument("partial sector in source");
}

void MemorySectorSource::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    check_span(out, sector_bytes_, first, sector_count());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(std::size_t{first} * sector_bytes_),
                out.size(), out.begin());
}

void make_raw_sector(std::uint32_t lba, std::uint8_t mode, std::span<const std::uint8_t> user_data,
                     std::span<std::uint8_t> raw) {
    // Bytes not set below, error-correction fields included, stay zero.
    std::fill(raw.begin(), raw.end(), std::uint8_t{0});
    // Sync field: bytes 0 and 11 stay zero and bytes 1 to 10 become 0xFF.
    std::fill(raw.begin() + 1, raw.begin() + 11, std::uint8_t{0xFF});
    // The header address is written in BCD after the 150-frame offset, so LBA 0 gives 00 02 00.
    const std::uint32_t frames = lba + 150;
    raw[12] = to_bcd(frames / 4500);
    raw[13] = to_bcd(frames / 75 % 60);
    raw[14] = to_bcd(frames % 75);
    raw[15] = mode;
    // Mode 2 form 1: the sub-header (file, channel, submode 0x08 = data, coding) twice.
    const std::size_t at = mode == 2 ? 24 : 16;
    if (mode == 2) raw[18] = raw[22] = 0x08;
    // Exactly 2,048 user bytes are copied, so user_data must hold at least that many.
    std::copy_n(user_data.begin(), container::kUserSectorSize, raw.begin() + static_cast<std::ptrdiff_t>(at));
}

RawSectorAdapter::RawSectorAdapter(const SectorSource& user_data, std::uint32_t first_lba,
                                   std::uint8_t mode)
    : user_(user_data), first_lba_(first_lba), mode_(mode) {
    // Only 2,048-byte user sectors can be wrapped.
    if (user_.sector_bytes() != container::kUserSectorSize)
        throw std::invalid_argument("raw sectors are made from 2,048-byte sectors");
}

std::size_t RawSectorAdapter::sector_bytes() const { return container::kRawSectorSize; }

void RawSectorAdapter::read(std::uint32_t first, std::span<std::uint8_t> out) const {
    check_span(out, container::kRawSectorSize, first, sector_count());
    const std::size_t count = out.size() / container::kRawSectorSize;
    // User data is read into a temporary buffer and then wrapped sector by sector into out.
    std::vector<std::uint8_t> user(count * container::kUserSectorSize);
    user_.read(first, user);
    wrap(first, user, out, count);
}

std::uint32_t RawSectorAdapter::read_some(std::uint32_t first, std::span<std::uint8_t> out) const {
    check_span(out, container::kRawSectorSize, first, sector_count());
    const std::size_t count = out.size() / container::kRawSectorSize;
    std::vector<std::uint8_t> user(count * container::kUserSectorSize);
    // min guards against a source that reports more than was asked. Only the sectors actually read
    // are wrapped; the rest of out is left as it was.
    const std::uint32_t got = std::min<std::uint32_t>(user_.read_some(first, user), static_cast<std::uint32_t>(count));
    wrap(first, user, out, got);
    return got;
}

void RawSectorAdapter::wrap(std::uint32_t first, std::span<const std::uint8_t> user, std::span<std::uint8_t> out,
                            std::size_t count) const {
    // Each raw sector's address is first_lba_ plus its source index.
    for (std::size_t i = 0; i < count; ++i)
        make_raw_sector(first_lba_ + first + static_cast<std::uint32_t>(i), mode_,
                        std::span(user).subspan(i * container::kUserSectorSize, container::kUserSectorSize),
                        out.subspan(i * container::kRawSectorSize, container::kRawSectorSize));
}

}  // namespace qpx::container_writer
