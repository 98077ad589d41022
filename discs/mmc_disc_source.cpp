/*
 * Reads sectors and the table of contents from a drive through a ScsiChannel. read splits a
 * request into commands of at most kSectorsPerCommand sectors, read_chunk picks READ(10) for user
 * data and READ CD for the other forms, and read_status_of turns each command's sense data into a
 * ReadStatus.
 */
#include "discs/mmc_disc_source.h"

#include <algorithm>
#include <array>
#include <vector>

#include "discs/read_toc_answer.h"
#include "wire/cdb.h"
#include "wire/sense.h"

namespace qpx::cdrom {
namespace {

using namespace std::chrono_literals;

// Sectors per command: small enough for any SG_IO transfer limit.
constexpr std::uint32_t kSectorsPerCommand = 16;
constexpr auto kReadTimeout = 30s;
constexpr auto kTocTimeout = 2s;

}  // namespace

ReadStatus read_status_of(const ScsiOutcome& outcome) {
    if (outcome.good()) return ReadStatus::Ok;
    // A command that was not delivered is a plain ReadError, whatever its sense fields hold.
    if (!outcome.delivered) return ReadStatus::ReadError;
    namespace sense = wire::sense;
    switch (outcome.sense_key) {
    case sense::kNotReady: return ReadStatus::NotReady;
    case sense::kUnitAttention:
        // A unit attention other than a medium change is reported as NotReady.
        return outcome.asc == sense::kAscMediumChanged ? ReadStatus::MediumChanged : ReadStatus::NotReady;
    case sense::kIllegalRequest:
        if (outcome.asc == sense::kAscLbaOutOfRange) return ReadStatus::OutOfRange;
        if (outcome.asc == sense::kAscIllegalModeForTrack) return ReadStatus::WrongTrackType;
        if (outcome.asc == sense::kAscInvalidOperationCode || outcome.asc == sense::kAscInvalidFieldInCdb)
            return ReadStatus::Unsupported;
        return ReadStatus::ReadError;
    default: return ReadStatus::ReadError;
    }
}

ReadStatus MmcDiscSource::read_chunk(std::uint32_t lba, std::uint32_t count, SectorForm form,
                                     std::span<std::uint8_t> out) {
    if (form == SectorForm::UserData) {
        // The count fits READ(10)'s 16-bit field because read never passes more than
        // kSectorsPerCommand sectors.
        const auto cdb = wire::cdb::read10(lba, static_cast<std::uint16_t>(count));
        return read_status_of(channel_->execute_in(cdb, out, kReadTimeout));
    }
    const auto cdb = wire::cdb::read_cd(lba, count);
    return read_status_of(channel_->execute_in(cdb, out, kReadTimeout));
}

ReadStatus MmcDiscSource::read(std::uint32_t lba, std::uint32_t count, SectorForm form,
                               std::span<std::uint8_t> out) {
    const std::size_t size = sector_size(form);
    // out must hold all count sectors up front; a short buffer fails before any command is sent.
    if (out.size() < static_cast<std::size_t>(count) * size) return ReadStatus::ReadError;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min(kSectorsPerCommand, count - done);
        // Example: 40 sectors from lba 100 go as 16 from 100, 16 from 116 and 8 from 132, each
        // into its own slice of out; the first failing chunk's status is returned, and sectors
        // read before it stay in out.
        if (ReadStatus st = read_chunk(lba + done, n, form, out.subspan(static_cast<std::size_t>(done) * size, n * size));
            st != ReadStatus::Ok)
            return st;
        done += n;
    }
    return ReadStatus::Ok;
}

ReadStatus MmcDiscSource::read_toc(Toc& out) {
    std::vector<std::uint8_t> answer(kReadTocAnswerSize, 0);
    const auto cdb = read_toc_command();
    if (ReadStatus st = read_status_of(channel_->execute_in(cdb, answer, kTocTimeout)); st != ReadStatus::Ok)
        return st;
    // A command that succeeds but whose answer does not parse is a ReadError.
    return parse_read_toc_answer(answer, out) ? ReadStatus::Ok : ReadStatus::ReadError;
}

}  // namespace qpx::cdrom
