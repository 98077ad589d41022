// The CHAP credentials of the iSCSI target when the service values name
// none: made at the first start on a machine root and kept in
// data/iscsi-chap, a file only the root's owner can read, so only programs
// of that user (or those the owner hands the values to) can log in.
//
// The file holds two lines:
//     user=<CHAP user name>
//     secret=<CHAP secret>
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host_config.h"
#include "qpx/iscsi/target_config.h"

namespace qpx::host {

inline constexpr const char* kDefaultChapUser = "quoplex";

std::filesystem::path iscsi_credentials_path();

// Reads the credentials file `path`. Refused (nullopt, the reason in
// `error`) when it is missing, is not a regular file of this user, can be
// read or written by anyone else, or does not hold a user and a secret of
// 12 bytes or more. `missing` tells the first case apart.
std::optional<iscsi::ChapCredentials> read_iscsi_credentials(const std::filesystem::path& path, std::string& error,
                                                             bool* missing = nullptr);

// The credentials of iscsi_credentials_path(), made first (a random secret)
// when there is no such file. Throws std::runtime_error with the reason when
// the file is unsafe or broken (it is left as it is) or cannot be made.
// Call it under the host's instance lock.
iscsi::ChapCredentials owner_iscsi_credentials();

// `settings` with the owner's credentials filled in when the service values
// set neither a CHAP user nor a secret.
IscsiSettings with_owner_credentials(IscsiSettings settings);

}  // namespace qpx::host
