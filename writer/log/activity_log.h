// The activity log "Quoplex.log" in the machine's data folder: one summary
// appended per build that got as far as preparing its container, telling
// when, what from, how long and with which outcome. Only ever appended to.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "job/job_records.h"
#include "messages/string_table.h"

namespace qpx::writer {

struct BuildOutcome {
    bool editor_job = false;
    long duration_seconds = 0;
    std::string container_path;  // after the folder step
    bool cancelled = false;
    bool failed = false;
};

// The disc format text of a job (a wizard job's disc type and copy method).
std::string disc_format_text(const CBuildInfo& job, const ui::StringTable& texts);
// "Normal", "Maximal" or "Keine" for a compression code.
std::string compression_text(std::int32_t code, const ui::StringTable& texts);
// "Korrektur 2", "Korrektur 1" or "Normal" for a disc type.
std::string copy_method_text(std::uint16_t disc_type, const ui::StringTable& texts);
// The name of a wave format: its tag's name, ", " and its details.
std::string wave_format_text(const WaveFormat& format, const ui::StringTable& texts);
// "%H:%M:%S" of a number of seconds (hours keep growing past 99).
std::string duration_text(long seconds);

// One summary, each line ended by CR LF, written at `now` in the user's
// locale's short date and time formats.
std::string format_summary(const CBuildInfo& job, const BuildOutcome& outcome, const ui::StringTable& texts,
                           std::time_t now);

// Appends `summary` to the log file; a log that cannot be opened or written
// is skipped silently, for the build's result never depends on it.
void append_to_log(const std::filesystem::path& log_file, const std::string& summary);

// "Quoplex.log" in the machine's data folder.
std::filesystem::path activity_log_path();

}  // namespace qpx::writer
