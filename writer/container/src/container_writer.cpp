/*
 * Builds a container file from a ContainerPlan. write_container stages the file beside its target
 * and writes the defect map when the disc format has one. It then writes either one data area
 * (write_single_area) or a track table with one area per data track (write_track_table), and
 * finally the header block at offset 0. Both writers fill fields of the shared Header as they go,
 * so the header can only be serialized after them. Data areas go through write_area, which picks a
 * plain or block-compressed writer by storage, and wave files named by tracks are copied into
 * staged files that commit_all puts in place before the container.
 */
#include "qpx/container_writer/container_writer.h"


#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "area_writer.h"
#include "staged_files.h"
#include "qpx/container/byte_order.h"
#include "qpx/container/defect_map.h"
#include "qpx/container/file_io.h"
#include "qpx/container/header.h"
#include "qpx/container/track_node.h"

namespace qpx::container_writer {
namespace fs = std::filesystem;
using namespace qpx::container;

namespace {

bool is_single_track(ContainerType type) {
    return type == ContainerType::plain || type == ContainerType::normal_blocks ||
           type == ContainerType::maximal_blocks;
}

bool has_stored_toc(ContainerType type) {
    return type == ContainerType::toc_plain || type == ContainerType::toc_normal_blocks;
}

// Wave tracks have no data area in the container; every other storage has one.
bool is_data_storage(Storage storage) { return storage != Storage::wave; }

// The READ TOC answer (format 0, MSF addresses) of one data track at 0.
std::vector<std::uint8_t> single_track_toc(std::uint8_t control, std::uint32_t lead_out_lba) {
    std::vector<std::uint8_t> toc(kStoredTocSize, 0);
    // Swaps the two nibbles of control, so 0x41 becomes 0x14.
    const std::uint8_t adr_control = static_cast<std::uint8_t>((control << 4) | (control >> 4));
    toc[1] = 18;  // two descriptors plus the two bytes after the length
    // First and last track number are both 1.
    toc[2] = 1;
    toc[3] = 1;
    // Each 8-byte descriptor holds ADR/control at byte 1, the track number at byte 2 and the
    // big-endian packed MSF address at bytes 4 to 7.
    auto descriptor = [&](std::size_t at, std::uint8_t track, std::uint32_t lba) {
        toc[at + 1] = adr_control;
        toc[at + 2] = track;
        store_be32(toc, at + 4, packed_msf(lba));
    };
    descriptor(4, 1, 0);
    // The lead-out descriptor, track 0xAA, carries the end of the stored data.
    descriptor(12, 0xAA, lead_out_lba);
    return toc;
}

// Bytes per stored sector of a track, as the reader counts them.
std::size_t track_stride(const ContainerPlan& plan, bool two_session, const TrackPlan& track) {
    // Raw tracks store full raw sectors. On a one-session disc, formats that use raw sector
    // positions count raw strides even for user-data storage.
    if (track.storage == Storage::raw) return kRawSectorSize;
    if (!two_session && uses_raw_sector_positions(plan.disc_format)) return kRawSectorSize;
    return kUserSectorSize;
}

std::uint32_t defect_map_length(const ContainerPlan& plan) {
    // An explicit length wins. Otherwise the map has one bit per sector plus one byte: data tracks
    // ending at 1,000 give 1000 / 8 + 1 = 126 bytes. Only data tracks count, and they count by
    // their end sector, not their length.
    if (plan.defect_map_bytes) return *plan.defect_map_bytes;
    std::uint32_t end_sum = 0;
    if (plan.type == ContainerType::track_table) {
        for (const TrackPlan& t : plan.tracks)
            if (is_data_storage(t.storage)) end_sum += t.end;
    } else if (plan.sectors) {
        end_sum = plan.sectors->sector_count();
    }
    return end_sum / 8 + 1;
}

AreaWritten write_area(int fd, std::uint64_t offset, AreaSectors sectors, Storage storage,
                       const ContainerPlan& plan) {
    const std::uint32_t spare = plan.spare_index_entries;
    const unsigned workers = plan.compression_workers;
    switch (storage) {
        case Storage::plain:
        // Raw storage uses the plain writer, because its sectors already come from the source at
        // raw size.
        case Storage::raw: return write_plain_area(fd, offset, sectors);
        case Storage::normal: return write_block_area(fd, offset, sectors, BlockCodec::normal, spare, workers);
        case Storage::maximal: return write_block_area(fd, offset, sectors, BlockCodec::maximal, spare, workers);
        // Wave has no data area and falls through to the throw.
        case Storage::wave: break;
    }
    throw std::invalid_argument("storage has no data area");
}

Storage storage_of_type(ContainerType type) {
    switch (type) {
        case ContainerType::plain:
        case ContainerType::toc_plain: return Storage::plain;
        case ContainerType::normal_blocks:
        case ContainerType::toc_normal_blocks: return Storage::normal;
        case ContainerType::maximal_blocks: return Storage::maximal;
        case ContainerType::track_table: break;
    }
    throw std::invalid_argument("container type has no single data area");
}

// Types 0, 1, 2, 3, 6: one data area after B (and the stored TOC). The
// header's total and lead-out count the sectors actually stored.
void write_single_area(const ContainerPlan& plan, Header& header, int fd, std::uint64_t base) {
    if (!plan.sectors || plan.sectors->sector_bytes() != kUserSectorSize)
        throw std::invalid_argument("single-area containers take 2,048-byte sectors");
    const std::uint32_t count = plan.sectors->sector_count();
    header.first_track = 1;
    header.last_track = 1;

    std::uint32_t end = count;
    if (has_stored_toc(plan.type)) {
        // An empty stored TOC means one is built from the written lead-out; a stored TOC of any
        // other size is rejected.
        if (!plan.stored_toc.empty() && plan.stored_toc.size() != kStoredTocSize)
            throw std::invalid_argument("a stored TOC has 804 bytes");
        header.tracks[0] = {packed_msf(0), plan.data_control};
        // Data follows the TOC slot and starts at sector 0. The TOC is written after the area
        // because its lead-out is the count actually written, which can be below count.
        end = write_area(fd, base + kStoredTocSize, {plan.sectors, 0, count}, storage_of_type(plan.type), plan)
                  .sectors;
        const std::vector<std::uint8_t> toc =
            plan.stored_toc.empty() ? single_track_toc(plan.data_control, end) : plan.stored_toc;
        write_at(fd, toc, base);
    } else {
        header.tracks[0] = {kFirstStoredSector, plan.data_control};
        // Sectors below kFirstStoredSector are not stored, and min keeps count - first from
        // wrapping when the source is shorter than that. The end adds those unstored sectors back,
        // so the lead-out is an absolute sector.
        const std::uint32_t first = std::min(count, kFirstStoredSector);
        end = first + write_area(fd, base, {plan.sectors, first, count - first}, storage_of_type(plan.type), plan)
                          .sectors;
    }
    // The total counts user bytes up to the end, unstored leading sectors included.
    header.total_bytes = end * static_cast<std::uint32_t>(kUserSectorSize);
    header.lead_out = packed_msf(end);
}

// Wave files copied beside the container, put in place together with it.
using StagedWaves = std::vector<std::unique_ptr<StagedFile>>;

void stage_wave_file(const TrackPlan& track, const fs::path& folder, StagedWaves& waves) {
    if (track.wave_source.empty()) return;
    const fs::path target = folder / track.wave_name;
    std::error_code ec;
    // When source and target are already the same file there is nothing to copy. An error from
    // equivalent counts as different, so the copy goes ahead.
    if (fs::equivalent(track.wave_source, target, ec)) return;
    // The copy sits under a temporary name until commit_all.
    waves.push_back(std::make_unique<StagedFile>(target));
    copy_into(*waves.back(), track.wave_source);
}

// Type 5: the track table at B, then one data area per data track.
// A data track that ends early gets the end it really has, so reads past it
// find no track instead of the next track's bytes.
void write_track_table(const ContainerPlan& plan, Header& header, int fd, std::uint64_t base,
                       const fs::path& folder, StagedWaves& waves) {
    if (plan.tracks.empty() || plan.tracks.size() > kTrackNodeCount)
        throw std::invalid_argument("a track table holds 1 to 70 tracks");
    header.first_track = plan.first_track.value_or(1);
    header.last_track = plan.last_track.value_or(static_cast<std::uint8_t>(plan.tracks.size()));
    header.last_track_start = plan.last_track_start;
    // Whether the header reports two sessions changes the stride that data tracks need, so the
    // header's track fields are set before the loop.
    const bool two_session = header.is_two_session();

    TrackTable nodes{};
    // Data areas follow the track table, and position advances past each area written.
    std::uint64_t position = base + kTrackTableSize;
    std::uint32_t lead_out = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        const TrackPlan& t = plan.tracks[i];
        if (t.end < t.start) throw std::invalid_argument("track ends before it starts");
        TrackNode& node = nodes[i];
        node.start = t.start;
        node.end = t.end;
        node.storage = static_cast<std::uint8_t>(t.storage);
        header.tracks[i] = {packed_msf(t.start), t.control};

        // A wave track stores only a file name in its node. It adds raw bytes to the total and
        // extends the lead-out, but takes no room in the container.
        if (t.storage == Storage::wave) {
            lead_out = std::max(lead_out, t.end);
            node.set_location_text(t.wave_name);
            if (!node.safe_wave_file_name()) throw std::invalid_argument("wave name must be a bare file name");
            stage_wave_file(t, folder, waves);
            total += std::uint64_t{t.end - t.start} * kRawSectorSize;
            continue;
        }
        const std::size_t stride = track_stride(plan, two_session, t);
        if (!t.sectors || t.sectors->sector_bytes() != stride)
            throw std::invalid_argument("track " + std::to_string(i + 1) + " needs " +
                                        std::to_string(stride) + "-byte sectors");
        // A track starting at 0 is stored from kFirstStoredSector on. The source is read from
        // first_stored - start, so source sector 0 is the track's start. Count is 0 when the track
        // ends at or before that first stored sector.
        const std::uint32_t first_stored = t.start == 0 ? kFirstStoredSector : t.start;
        const std::uint32_t count = t.end > first_stored ? t.end - first_stored : 0;
        // The node holds a 32-bit data offset, so an area that begins beyond that cannot be
        // addressed.
        if (position > UINT32_MAX) throw std::runtime_error("track offset beyond 32 bits");
        node.set_data_offset(static_cast<std::uint32_t>(position));
        const AreaWritten written =
            write_area(fd, position, {t.sectors, first_stored - t.start, count}, t.storage, plan);
        position = written.end;
        // A source that stops early, as a damaged disc does, shortens the node to what was stored.
        // The total and lead-out then use the shortened end.
        if (written.sectors < count) node.end = first_stored + written.sectors;
        const bool raw_format =
            plan.disc_format == disc_format::cdi_bridge || plan.disc_format == disc_format::korrektur2;
        // For example, a user-data track from 0 to 1,000 adds 1000 * kUserSectorSize bytes, while
        // the two raw disc formats count the raw size instead.
        total += std::uint64_t{node.end - node.start} * (raw_format ? kRawSectorSize : kUserSectorSize);
        lead_out = std::max(lead_out, node.end);
    }
    header.lead_out = packed_msf(lead_out);
    if (total > UINT32_MAX) throw std::invalid_argument("the copied data exceeds the header's 32-bit total");
    header.total_bytes = static_cast<std::uint32_t>(total);

    // The table is written last, once every node has its offset and final end.
    std::array<std::uint8_t, kTrackTableSize> table{};
    serialize_track_table(nodes, table);
    write_at(fd, table, base);
}

}  // namespace

std::uint32_t packed_msf(std::uint32_t lba) {
    // Adds the 150-frame offset of sector 0, then splits the result into minutes (4,500 frames),
    // seconds (75 frames) and frames, one per byte. LBA 0 gives 150 frames, which packs to
    // 0x000200.
    const std::uint32_t f = lba + 150;
    return (f / 4500) << 16 | (f / 75 % 60) << 8 | (f % 75);
}

void write_container(const ContainerPlan& plan, const fs::path& target) {
    Header header = make_header(plan.type, plan.disc_format);
    header.set_description(plan.description);
    // The default block size is raw for the two raw disc formats and user-sized otherwise.
    header.block_size = plan.block_size.value_or(
        plan.disc_format == disc_format::cdi_bridge || plan.disc_format == disc_format::korrektur2
            ? kRawBlockSize
            : kUserBlockSize);

    // The staged file lives in the target's folder, so the final rename stays within it.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    StagedFile file(folder / target.filename());
    StagedWaves waves;
    // Without a defect map, data starts right after the header block.
    std::uint64_t base = kHeaderBlockSize;
    if (has_defect_map(plan.disc_format)) {
        // The map starts all zero and each defective sector sets its bit; a sector past the map's
        // length throws.
        DefectMap map(std::vector<std::uint8_t>(defect_map_length(plan), 0));
        for (std::uint32_t s : plan.defective_sectors)
            if (!map.mark(s)) throw std::invalid_argument("defective sector beyond the defect map");
        std::array<std::uint8_t, 4> length{};
        // The map length is stored little-endian, unlike the big-endian TOC addresses.
        store_le32(length, 0, static_cast<std::uint32_t>(map.size()));
        write_at(file.fd(), length, kDefectMapLengthOffset);
        write_at(file.fd(), map.bytes(), kDefectMapBytesOffset);
        // Data starts right after the map's bytes.
        base = kDefectMapBytesOffset + map.size();
    }

    if (plan.type == ContainerType::track_table)
        write_track_table(plan, header, file.fd(), base, folder, waves);
    else if (is_single_track(plan.type) || has_stored_toc(plan.type))
        write_single_area(plan, header, file.fd(), base);
    else
        throw std::invalid_argument("unknown container type");

    // The header is serialized last because the writers above set its tracks, total and lead-out.
    std::array<std::uint8_t, kHeaderBlockSize> block{};
    serialize_header(header, block);
    write_at(file.fd(), block, 0);
    // The wave files first, the container last: a container in place always
    // finds its wave files.
    std::vector<StagedFile*> staged;
    for (const auto& w : waves) staged.push_back(w.get());
    staged.push_back(&file);
    commit_all(staged);
}

}  // namespace qpx::container_writer
