// READ CD and READ CD MSF: sectors of any kind with the fields CDB byte 9
// selects. Data sectors come from the container (rebuilt into whole mode 1
// sectors for cooked tracks), audio sectors from the tracks' wave files.
// Sub-channel data and C2 error information are not offered.
#include "commands/commands.h"
#include "wire/opcodes.h"
#include "bytes/byte_order.h"
#include "medium/disc_extent.h"
#include "medium/disc_sector_reader.h"
#include "medium/msf.h"
#include "qpx/container/errors.h"
#include "medium/read_failure.h"
#include "medium/read_path.h"
#include "commands/sense.h"

namespace qpx::driver {
namespace {

// Any of these bits set in CDB byte 9 asks for C2 error information, which parse refuses; a
// nonzero sub-channel selection in byte 10 is refused the same way.
constexpr std::uint8_t kC2Bits = 0x06;
constexpr std::uint8_t kSubChannelBits = 0x07;

// The CDB as parse reads it: first LBA, number of sectors, the sector type the initiator expects
// and the fields to copy out of each sector.
struct ReadCdCommand {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint8_t expected = expected_sector::any;
    FieldSelection fields;
};

// Three bytes at `at` give minute, second and frame; their frame count minus kLbaZeroFrames is the
// LBA, so an MSF before LBA 0 comes out negative.
std::int64_t lba_of_cdb_msf(const ScsiRequest& request, std::size_t at) {
    return frames_of(Msf{request.cdb[at], request.cdb[at + 1], request.cdb[at + 2]}) - kLbaZeroFrames;
}

// False for a command block the drive does not serve.
bool parse(const ScsiRequest& request, ReadCdCommand& out) {
    const auto& cdb = request.cdb;
    // Expected sector type sits in bits 4..2 of byte 1; values above mode2_form2 are refused.
    out.expected = (cdb[1] >> 2) & 0x07;
    if (out.expected > expected_sector::mode2_form2) return false;
    if ((cdb[9] & kC2Bits) != 0 || (cdb[10] & kSubChannelBits) != 0) return false;
    out.fields = FieldSelection::from_cdb_byte9(cdb[9]);
    if (request.opcode() == wire::op::read_cd_msf) {
        // Only seconds and frames are range-checked; the minute bytes are taken as given.
        if (cdb[4] >= 60 || cdb[5] >= 75 || cdb[7] >= 60 || cdb[8] >= 75) return false;
        const std::int64_t start = lba_of_cdb_msf(request, 3);
        const std::int64_t end = lba_of_cdb_msf(request, 6);
        // The end MSF is exclusive: count is end minus start, so equal addresses read zero
        // sectors.
        if (start < 0 || end < start) return false;
        out.first = static_cast<std::uint32_t>(start);
        out.count = static_cast<std::uint32_t>(end - start);
    } else {
        // READ CD: four-byte LBA at byte 2, three-byte transfer length at byte 6.
        out.first = bytes::load_be32(cdb, 2);
        out.count = bytes::load_be24(cdb, 6);
    }
    return true;
}

SrbStatus serve_read_cd(const container::Container& medium, container::BlockCache& cache, const Unit& unit,
                        ScsiRequest& request) {
    ReadCdCommand command;
    // read_cd has already refused any CDB parse rejects, so the result is not checked again here.
    parse(request, command);
    const std::int64_t sectors = disc_sector_count(medium);
    // A zero count reads nothing and passes even when the first LBA lies past the disc.
    if (command.count > 0 && command.first >= sectors)
        return check_condition(request, sense::kIllegalRequest, sense::kAscLbaOutOfRange);

    DiscSectorReader reader(medium, cache, unit.file_name());
    std::array<std::uint8_t, kCdSectorBytes> sector{};
    const bool user_only = command.fields.user_data_only();
    std::size_t at = 0;
    // Stops after count sectors or once the data buffer is full; at is the byte offset written so
    // far.
    for (std::uint32_t i = 0; i < command.count && at < request.data.size(); ++i) {
        const std::uint32_t s = command.first + i;
        SectorKind kind = SectorKind::mode1;
        // A sector past the end, or a nonzero result from reader.read, answers MEDIUM ERROR with
        // the bytes already delivered, naming sector s.
        if (s >= sectors || reader.read(s, user_only, sector, kind)) return unrecovered_read(request, at, s);
        // A type mismatch keeps the earlier sectors' bytes and reports ILLEGAL MODE FOR TRACK at
        // sector s.
        if (!matches_expected(kind, command.expected)) {
            request.transferred = at;
            return check_condition_at(request, sense::kIllegalRequest, sense::kAscIllegalModeForTrack, s);
        }
        // select_fields copies the chosen fields at offset at and returns how many bytes it wrote.
        at += select_fields(sector, kind, command.fields, request.data, at);
    }
    request.transferred = std::min(at, request.data.size());
    return SrbStatus::success;
}

}  // namespace

SrbStatus read_cd(AdapterState& adapter, Unit& unit, ScsiRequest& request) {
    ReadCdCommand command;
    // Every CDB that parse refuses answers INVALID FIELD IN CDB.
    if (!parse(request, command)) return check_condition(request, sense::kIllegalRequest, sense::kAscInvalidFieldInCdb);
    return accept_read(adapter, unit, request, serve_read_cd);
}

}  // namespace qpx::driver
