/*
 * Issues the view's SCSI commands through a ScsiChannel: test unit ready, sector reads and
 * table-of-contents reads. Reads get a 30-second timeout; readiness and table-of-contents commands
 * get 5 seconds.
 */
#include "drive_commands.h"

#include <chrono>
#include <vector>

#include "discs/read_toc_answer.h"
#include "wire/cdb.h"

namespace qpx::fuse_view {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadTimeout = 30s;
constexpr auto kShortTimeout = 5s;

}  // namespace

std::uint32_t sectors_per_command(cdrom::SectorForm form) {
    // Integer division rounds down, so count times sector size never exceeds kMaxTransferBytes.
    return static_cast<std::uint32_t>(kMaxTransferBytes / cdrom::sector_size(form));
}

cdrom::ScsiOutcome test_unit_ready(cdrom::ScsiChannel& channel) {
    const auto cdb = wire::cdb::test_unit_ready();
    return channel.execute_in(cdb, {}, kShortTimeout);
}

cdrom::ScsiOutcome read_sectors(cdrom::ScsiChannel& channel, std::uint32_t lba, std::uint32_t count,
                                cdrom::SectorForm form, std::span<std::uint8_t> out) {
    // `out` must hold at least `count` sectors of `form`; only that prefix is passed to the drive.
    const std::span<std::uint8_t> data = out.first(std::size_t{count} * cdrom::sector_size(form));
    if (form == cdrom::SectorForm::UserData) {
        // READ(10) takes a 16-bit count, so with user data `count` must fit in 16 bits; other
        // forms go through READ CD.
        const auto cdb = wire::cdb::read10(lba, static_cast<std::uint16_t>(count));
        return channel.execute_in(cdb, data, kReadTimeout);
    }
    const auto cdb = wire::cdb::read_cd(lba, count);
    return channel.execute_in(cdb, data, kReadTimeout);
}

cdrom::ScsiOutcome read_toc(cdrom::ScsiChannel& channel, cdrom::Toc& out, bool& parsed) {
    std::vector<std::uint8_t> answer(cdrom::kReadTocAnswerSize, 0);
    const auto cdb = cdrom::read_toc_command();
    const cdrom::ScsiOutcome outcome = channel.execute_in(cdb, answer, kShortTimeout);
    // `parsed` is true only when the command succeeded and the answer parsed. The outcome is
    // returned either way.
    parsed = outcome.good() && cdrom::parse_read_toc_answer(answer, out);
    return outcome;
}

}  // namespace qpx::fuse_view
