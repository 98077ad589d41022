/*
 * Sends data-reading SCSI commands to a physical drive through libcdio and turns libcdio's return
 * code and sense data into a ScsiOutcome. open is the only way to build a channel, and the
 * destructor releases the libcdio handle it took.
 */
#include "discs/cdio_device_channel.h"

#include <cdio/cdio.h>
#include <cdio/mmc.h>

#include <algorithm>
#include <cstring>

#include "discs/cdio_quiet.h"
#include "wire/sense.h"

namespace qpx::cdrom {

std::unique_ptr<CdioDeviceChannel> CdioDeviceChannel::open(const std::string& device, std::string& error) {
    quiet_libcdio();
    CdIo_t* cdio = cdio_open(device.c_str(), DRIVER_LINUX);
    if (!cdio) {
        error = device + ": the drive cannot be opened";
        return nullptr;
    }
    return std::unique_ptr<CdioDeviceChannel>(new CdioDeviceChannel(cdio, device));
}

CdioDeviceChannel::~CdioDeviceChannel() { cdio_destroy(cdio_); }

ScsiOutcome CdioDeviceChannel::execute_in(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data,
                                          std::chrono::milliseconds timeout) {
    ScsiOutcome outcome;
    mmc_cdb_t block{};
    // The block holds at most sizeof(block.field) bytes, and the length passed to libcdio is the
    // number actually copied.
    const std::size_t length = std::min(cdb.size(), sizeof(block.field));
    std::memcpy(block.field, cdb.data(), length);
    const driver_return_code_t rc =
        mmc_run_cmd_len(cdio_, static_cast<unsigned>(timeout.count()), &block, static_cast<unsigned>(length),
                        SCSI_MMC_DATA_READ, static_cast<unsigned>(data.size()), data.data());
    if (rc == DRIVER_OP_SUCCESS) {
        outcome.delivered = true;
        return outcome;
    }
    // A failed command counts as delivered only when the drive left sense data that parses;
    // otherwise delivered stays false.
    cdio_mmc_request_sense_t* sense = nullptr;
    const int sense_length = mmc_last_cmd_sense(cdio_, &sense);
    if (sense_length > 0 && sense) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(sense), static_cast<std::size_t>(sense_length));
        if (const auto s = wire::parse_sense(bytes)) {
            outcome.delivered = true;
            outcome.scsi_status = 2;  // CHECK CONDITION
            outcome.sense_key = s->key;
            outcome.asc = s->asc;
            outcome.ascq = s->ascq;
        }
    }
    cdio_free(sense);
    return outcome;
}

}  // namespace qpx::cdrom
