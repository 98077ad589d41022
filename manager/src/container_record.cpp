/*
 * Builds a ContainerRecord for one catalogue entry from its container header, read through the
 * driver library, and from its track table when the header's type has one. The header type and
 * disc format choose the record's icon and compression and whether it has wave files; wave track
 * names are collected and their file sizes added to the container's. Creation time and a
 * same-named .ico beside the file are filled in last. A file that cannot be read stays
 * unavailable, and is marked bad_signature only when its header block is present but not accepted.
 */
#include "container_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <system_error>

#include "qpx/container/format.h"
#include "qpx/container/header.h"
#include "qpx/container/track_node.h"
#include "files/safe_open.h"
#include "qpxdrv.h"

namespace qpx::manager {
namespace fs = std::filesystem;
namespace qc = qpx::container;

namespace {

// The storage byte 6 counts as maximal alongside Storage::maximal; any unmatched value means no
// compression.
Compression compression_of_storage(std::uint8_t storage) {
    if (storage == static_cast<std::uint8_t>(qc::Storage::normal)) return Compression::Normal;
    if (storage == static_cast<std::uint8_t>(qc::Storage::maximal) || storage == 6) return Compression::Maximal;
    return Compression::None;
}

bool is_wave(const qc::TrackNode& node) { return node.storage == static_cast<std::uint8_t>(qc::Storage::wave); }

std::optional<qc::TrackTable> read_track_table(const std::string& path) {
    // The library fills a flat buffer, which is cut into consecutive kTrackNodeSize slices, one
    // per table node; a failed read gives no table at all.
    std::vector<std::uint8_t> raw(QPX_TRACK_TABLE_SIZE);
    if (!QPXReadTrackTableNodes(path.c_str(), raw.data())) return std::nullopt;
    qc::TrackTable table;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = qc::parse_track_node(
            std::span<const std::uint8_t, qc::kTrackNodeSize>(raw.data() + i * qc::kTrackNodeSize, qc::kTrackNodeSize));
    return table;
}

// Birth time where the file system keeps one, else the last status change.
std::int64_t creation_time(const std::string& path) {
    // Returns nanoseconds, falling back to the change time when no birth time is reported, and 0
    // when statx itself fails.
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) == 0) {
        const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    return 0;
}

int megabytes(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // Whole mebibytes, rounded down: 1,572,864 bytes gives 1; a missing file counts as 0.
    return ec ? 0 : static_cast<int>(size >> 20);
}

}  // namespace

std::string file_title(const std::string& path) { return fs::path(path).stem().string(); }

ContainerRecord read_container_record(int index, const IndexRecord& entry) {
    ContainerRecord record;
    record.index = index;
    record.entry = entry;
    // The file title is the description unless the header supplies a non-empty one.
    record.description = file_title(entry.path);
    std::array<std::uint8_t, qc::kHeaderStartSize> raw{};
    if (!QPXReadContainerHeader(entry.path.c_str(), raw.data())) {
        // The library reads only containers' headers: a file whose header
        // block is there but signed otherwise is damaged, not missing.
        std::error_code ec;
        const int fd = files::open_regular_file(entry.path, ec);
        if (fd < 0) return record;
        const ssize_t got = ::pread(fd, raw.data(), raw.size(), 0);
        ::close(fd);
        // Only a full-length read is judged; a short read or an accepted signature leaves the
        // record merely unavailable.
        if (got == static_cast<ssize_t>(raw.size()) &&
            !qc::is_accepted_signature(std::span<const std::uint8_t>(raw).subspan(qc::kOffSignature, qc::kSignatureSize))) {
            record.bad_signature = true;
            record.signature = std::string(qc::parse_header_start(raw).signature_text());
        }
        return record;
    }
    const qc::Header header = qc::parse_header_start(raw);
    if (!qc::is_accepted_signature(header.signature)) {
        record.bad_signature = true;
        record.signature = std::string(header.signature_text());
        return record;
    }
    record.available = true;
    if (std::string text = header.description_text(); !text.empty()) record.description = std::move(text);

    // Types 1 and 6 preset the compression and type 5 marks audio files; the disc-format cases
    // below may still override the compression.
    switch (header.type) {
        case 1: record.compression = Compression::Normal; break;
        case 6: record.compression = Compression::Maximal; break;
        case 5: record.has_audio_files = true; break;
        default: break;
    }
    const bool with_table = header.type == static_cast<std::uint16_t>(qc::ContainerType::track_table);
    // Only track-table containers have their table read; for others every lookup below finds no
    // node.
    const std::optional<qc::TrackTable> table = with_table ? read_track_table(entry.path) : std::nullopt;
    // Returns the first used node that passes the test, or null when no table was read or none
    // passes.
    auto first_track_where = [&](auto accept) -> const qc::TrackNode* {
        if (!table) return nullptr;
        for (const qc::TrackNode& node : *table)
            if (!node.is_unused() && accept(node)) return &node;
        return nullptr;
    };
    switch (header.disc_format) {
        case qc::disc_format::single_data: record.icon = type_icon::data; break;
        case qc::disc_format::mixed_mode:
            record.icon = type_icon::data_with_audio;
            if (const auto* node = first_track_where([](const qc::TrackNode&) { return true; }))
                record.compression = compression_of_storage(node->storage);
            break;
        case qc::disc_format::audio:
            record.icon = type_icon::audio;
            record.compression = Compression::Audio;
            break;
        case qc::disc_format::cdi_bridge: record.icon = type_icon::cdi_bridge; break;
        case qc::disc_format::cd_extra:
            record.icon = type_icon::audio_then_data;
            // Wave tracks are skipped, so the compression comes from the first data track.
            if (const auto* node = first_track_where([](const qc::TrackNode& n) { return !is_wave(n); }))
                record.compression = compression_of_storage(node->storage);
            break;
        case qc::disc_format::korrektur2:
        case qc::disc_format::korrektur1: {
            // Any wave track marks audio; among the data tracks, the last one with compression
            // sets it.
            bool audio = false;
            if (table)
                for (const qc::TrackNode& node : *table) {
                    if (node.is_unused()) continue;
                    if (is_wave(node)) audio = true;
                    else if (Compression c = compression_of_storage(node.storage); c != Compression::None)
                        record.compression = c;
                }
            if (audio) record.has_audio_files = true;
            record.icon = audio ? type_icon::data_with_audio : type_icon::data;
            break;
        }
        default: record.icon = type_icon::other; break;
    }

    const fs::path file(entry.path);
    record.size_mb = megabytes(file);
    // Type 5 can set has_audio_files without a table, and then no names are collected; a listed
    // wave file that is missing adds 0 MB.
    if (record.has_audio_files && table) {
        for (const qc::TrackNode& node : *table) {
            if (node.is_unused() || !is_wave(node)) continue;
            if (auto name = node.safe_wave_file_name()) {
                record.wave_files.push_back(*name);
                record.size_mb += megabytes(file.parent_path() / *name);
            }
        }
    }
    record.created = creation_time(entry.path);
    // ".ico" is tried before ".ICO", and the first regular file found is kept.
    for (const char* ext : {".ico", ".ICO"}) {
        fs::path icon = file.parent_path() / (file.stem().string() + ext);
        std::error_code ec;
        if (fs::is_regular_file(icon, ec)) {
            record.own_icon = icon;
            break;
        }
    }
    return record;
}

}  // namespace qpx::manager
