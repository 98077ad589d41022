// The job file "image.qpx": the byte-exact stored forms of the three job
// records. Every layout is little-endian; flags are the characters "1" and
// "0" (only "1" reads true); text fields are zero-padded UTF-8, cut on a
// character boundary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "job/job_records.h"

namespace qpx::writer {

enum class JobKind { wizard, pre_cache, editor };

inline constexpr std::size_t kWizardJobBaseSize = 1962;
inline constexpr std::size_t kPreCacheRecordBaseSize = 1334;
inline constexpr std::size_t kTrackPairSize = 145;  // order pair (8) + track record (137)
inline constexpr std::size_t kEditorPreCacheListOffset = 10752;

// A job file that cannot be taken as it stands; what() says why.
class JobFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kind by the first six bytes, case ignored; anything else (also fewer
// than six bytes) counts as a wizard job, whose reading then checks its magic.
JobKind job_kind_of(std::span<const std::uint8_t> file_bytes);

std::vector<std::uint8_t> encode_wizard_job(const CBuildInfo& job);
std::vector<std::uint8_t> encode_pre_cache_record(const CBuildPreCache& record);
// The header, the pre-cache records, the tree offset and the tree; sets
// `m_nTreeOffset` to where the tree begins.
std::vector<std::uint8_t> encode_editor_job(CBuildEditor& job);

// Each throws JobFileError for a wrong magic, a file cut short, or counts
// and offsets outside their ranges.
CBuildInfo decode_wizard_job(std::span<const std::uint8_t> bytes);
// Reads one record at `at` and advances `at` behind it.
CBuildPreCache decode_pre_cache_record(std::span<const std::uint8_t> bytes, std::size_t& at);
CBuildEditor decode_editor_job(std::span<const std::uint8_t> bytes);

using Job = std::variant<CBuildInfo, CBuildPreCache, CBuildEditor>;

// The whole file, by its kind. Throws JobFileError (also when it cannot be read).
Job read_job_file(const std::filesystem::path& path);
// Writes `bytes` under a temporary name beside `path`, syncs and renames it
// into place. Throws JobFileError when it cannot.
void write_job_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// "image.qpx" in the machine's data folder.
std::filesystem::path job_file_path();

}  // namespace qpx::writer
