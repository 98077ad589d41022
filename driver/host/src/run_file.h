// The small files the host publishes under run/ (pid file, iSCSI portal).
#pragma once

#include <filesystem>
#include <string>

namespace qpx::host {

// Writes `text` into `path` as a whole: into a temporary file beside it,
// then renamed over it, so a reader sees the old file or the new one and
// never half of one. False with the reason in `error` (no file left behind).
bool write_run_file(const std::filesystem::path& path, const std::string& text, std::string& error);

}  // namespace qpx::host
