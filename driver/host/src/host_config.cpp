/*
 * Reads the host settings from the service key under HKLM: drive count, buffer sets, first drive
 * letter and iSCSI values. A missing key is not itself an error, but the drive count must then
 * come out between 1 and kMaxDrives or no configuration is returned; any other open failure or an
 * out-of-range iSCSI port also returns none, with the reason in error.
 */
#include "host_config.h"

#include "registry/registry.h"

namespace qpx::host {
namespace {

using reg::Hive;

char letter_value(const reg::Key& key, char fallback) {
    std::string text;
    // Only the first character counts, and a lowercase letter is raised: "e:" gives 'E', while "1"
    // keeps the fallback.
    if (key.query_string("FirstDriveLetter", text) == reg::kSuccess && !text.empty()) {
        char c = text[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return c;
    }
    return fallback;
}

// An iSCSI port outside 0..65535 is refused rather than cut.
bool read_iscsi(const reg::Key& key, IscsiSettings& iscsi, std::string& error) {
    std::uint32_t value = 0;
    if (key.query_dword("IscsiEnabled", value) == reg::kSuccess) iscsi.enabled = value != 0;
    if (key.query_dword("IscsiPort", value) == reg::kSuccess) {
        if (value > 65535) {
            error = "IscsiPort " + std::to_string(value) + " is not a TCP port";
            return false;
        }
        iscsi.port = static_cast<std::uint16_t>(value);
    }
    std::string text;
    if (key.query_string("IscsiAddress", text) == reg::kSuccess && !text.empty()) iscsi.address = text;
    // The CHAP values are read straight into the settings and their status is not checked.
    key.query_string("IscsiChapUser", iscsi.chap_user);
    key.query_string("IscsiChapSecret", iscsi.chap_secret);
    return true;
}

}  // namespace

std::optional<HostConfig> read_host_config(std::string& error) {
    HostConfig config;
    reg::Key key;
    const reg::Status st = reg::Key::open(Hive::LocalMachine, kServiceKey, reg::Access::Read, key);
    // A missing key is let through; the drive count check below then refuses the configuration.
    if (st != reg::kSuccess && st != reg::kFileNotFound) {
        error = "the registry cannot be read (status " + std::to_string(st) + ")";
        return std::nullopt;
    }
    if (st == reg::kSuccess) {
        // Value names compare ignoring case: the library writes "NumberOfCDROMs".
        if (key.query_dword("NumberofCDROMs", config.drive_count) != reg::kSuccess) config.drive_count = 0;
        if (key.query_dword("SizeofBufPool", config.buffer_sets) != reg::kSuccess) config.buffer_sets = 0;
        config.first_letter = letter_value(key, config.first_letter);
        if (!read_iscsi(key, config.iscsi, error)) return std::nullopt;
    }
    if (config.drive_count == 0) {
        error = "no emulated drives configured (NumberofCDROMs is 0 or missing under HKLM\\" +
                std::string(kServiceKey) + ")";
        return std::nullopt;
    }
    if (config.drive_count > kMaxDrives) {
        error = "NumberofCDROMs " + std::to_string(config.drive_count) + " is more than the " +
                std::to_string(kMaxDrives) + " drives a port host serves";
        return std::nullopt;
    }
    return config;
}

}  // namespace qpx::host
