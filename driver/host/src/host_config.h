// The port host's configuration, read once at start from the values under
// its service key, as the driver reads them at boot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qpxdrv.h"

namespace qpx::host {

inline constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\qpxmport";

// More drives than this would need more SCSI ports than a machine numbers;
// such a count is a typing error, not a configuration. The library refuses
// to record more.
inline constexpr std::uint32_t kMaxDrives = QPX_MAX_DRIVES;

// The iSCSI target of the drives (values "Iscsi..." under the service key).
struct IscsiSettings {
    bool enabled = true;                  // IscsiEnabled (DWORD, 0 switches the target off)
    std::string address = "127.0.0.1";   // IscsiAddress
    std::uint16_t port = 3260;            // IscsiPort (0: any free port)
    // IscsiChapUser and IscsiChapSecret; when neither is set, initiators log
    // in with the owner's credentials of the machine root (iscsi_credentials.h).
    std::string chap_user;
    std::string chap_secret;
};

struct HostConfig {
    std::uint32_t drive_count = 0;         // NumberofCDROMs
    std::uint32_t buffer_sets = 10;        // SizeofBufPool as configured; the core clamps it
    char first_letter = 'G';               // FirstDriveLetter: letters are given from here on
    IscsiSettings iscsi;
};

// Reads the configuration. Empty with `error` set when the host cannot run
// with it (no drives, too many drives, no usable store).
std::optional<HostConfig> read_host_config(std::string& error);

}  // namespace qpx::host
