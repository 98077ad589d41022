// The build of a wizard job: waits for the source disc, reads its tracks,
// writes the container under a temporary name, and only when it is whole
// and synced puts it in place of any old one, registers it, inserts it when
// asked and tells the other programs. Every build that gets as far as
// reading appends its summary to the activity log.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "capture.h"
#include "job/job_records.h"
#include "messages/message_box.h"
#include "messages/string_table.h"
#include "notify/notifications.h"
#include "source_disc.h"

namespace qpx::writer {

enum class BuildResult { done, failed, cancelled };

struct BuildStatus {
    CaptureCounters counters;
    std::atomic<int> status_text{105};  // the catalogue number of the status line
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> started_at{0};        // steady seconds; 0 before the build starts
    std::atomic<std::int64_t> audio_started_at{0};
};

struct BuildEnvironment {
    SourceDisc& source;
    notify::Notifier& notifier;
    const ui::StringTable& texts;
    ui::MessageSink& messages;
    const std::atomic<bool>& cancel;
    BuildStatus& status;
    std::chrono::milliseconds disc_poll{1000};
    std::filesystem::path log_file;  // empty: no activity log
};

struct BuildReport {
    BuildResult result = BuildResult::failed;
    std::string container_path;  // after the folder step
    std::string error;           // what went wrong, for the user
    bool logged = false;
    int catalogue_number = 0;
    bool not_inserted = false;  // made and registered, but the asked insertion failed
};

BuildReport run_wizard_build(CBuildInfo job, BuildEnvironment& env);

}  // namespace qpx::writer
