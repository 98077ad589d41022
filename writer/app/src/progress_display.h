// The build's progress on standard error: status, current track, percent,
// sectors and remaining time, as one line rewritten in place on a terminal
// and as plain lines (one per change of track or percent) otherwise.
#pragma once

#include <cstdio>
#include <string>

#include "job/job_records.h"
#include "messages/string_table.h"
#include "wizard_build.h"

namespace qpx::writer {

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool in_place, const ui::StringTable& texts, const CBuildInfo& job)
        : out_(out), in_place_(in_place), texts_(texts), job_(job) {}

    // Shows the build's state as of now (called every 500 ms).
    void update(const BuildStatus& status);
    // Ends the in-place line.
    void finish();

    // The line for a state, without the remaining time's refresh logic.
    std::string line(const BuildStatus& status, std::string* key);

private:
    std::FILE* out_;
    bool in_place_;
    const ui::StringTable& texts_;
    const CBuildInfo& job_;
    std::string last_key_;
    std::int64_t audio_rate_ = 75;
    bool shown_ = false;
};

}  // namespace qpx::writer
