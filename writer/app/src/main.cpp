// qpxwrite: the container writer. Without arguments it runs the job that the
// wizard left in the machine's job file; "copy" makes such a job for a disc
// and runs it.
//
//   qpxwrite
//   qpxwrite copy SOURCE CONTAINER [--compression none|normal|maximal]
//            [--method normal|correction1|correction2] [--insert LETTER]
//            [--description TEXT] [--start-app COMMAND] [--folder]
//            [--no-data] [--no-audio]
//
// SOURCE is a CD-ROM drive letter ("E:") or an ISO image. SIGINT and
// SIGTERM cancel the build; nothing half-written is left behind.
// Exit status: 0 made, 1 failed, 2 usage, 3 cancelled, 4 another writer
// runs, 5 made and registered but not inserted as asked.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "disc_analysis.h"
#include "instance/named_mutex.h"
#include "job/job_codec.h"
#include "log/activity_log.h"
#include "messages/message_box.h"
#include "messages/string_table.h"
#include "notify/notifications.h"
#include "process_priority.h"
#include "progress_display.h"
#include "source_disc.h"
#include "wizard_build.h"

extern const char qpxwrite_strings[];

namespace {

using namespace qpx;
using namespace qpx::writer;
namespace fs = std::filesystem;

enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2, kCancelled = 3, kAlreadyRunning = 4, kNotInserted = 5 };
enum Text { kNoJob = 102, kStatusDone = 108, kStatusFailed = 116, kOtherWriter = 646, kUnreadableJob = 647, kNotAWizardJob = 648 };

// Set by the signal handler and handed to the build as its cancel flag; being atomic, the worker
// thread sees the store.
std::atomic<bool> g_cancel{false};

void on_signal(int) { g_cancel = true; }

// From here on SIGINT and SIGTERM no longer end the process; they only set the flag, so a signal
// during the disc analysis takes effect once the build reads the flag.
void install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A file-size limit or a closed pipe shows as a failed write, not a death.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

int usage() {
    std::fputs(
        "usage: qpxwrite\n"
        "       qpxwrite copy SOURCE CONTAINER [--compression none|normal|maximal]\n"
        "                [--method normal|correction1|correction2] [--insert LETTER]\n"
        "                [--description TEXT] [--start-app COMMAND] [--folder] [--no-data] [--no-audio]\n"
        "SOURCE is a CD-ROM drive letter (E:) or an ISO image.\n",
        stderr);
    return kUsage;
}

// Accepts "E" or "E:", with any alphabetic first character.
bool is_letter(const std::string& s) {
    return (s.size() == 1 || (s.size() == 2 && s[1] == ':')) && std::isalpha(static_cast<unsigned char>(s[0]));
}

struct CopyRequest {
    std::string source;
    CopyChoices choices;
};

// Reads arguments after "copy". An option given as the last argument has no value and falls
// through to the "--" branch, which rejects it. A repeated option keeps its last value. Exactly
// two plain arguments are required: the source, then the container.
bool parse_copy(int argc, char** argv, CopyRequest& req) {
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--compression" && value) {
            const std::string v = argv[++i];
            if (v == "none") req.choices.compression = compression::none;
            else if (v == "normal") req.choices.compression = compression::normal;
            else if (v == "maximal") req.choices.compression = compression::maximal;
            else return false;
        } else if (a == "--method" && value) {
            const std::string v = argv[++i];
            if (v == "normal") req.choices.copy_method = 0;
            else if (v == "correction1") req.choices.copy_method = disc_type::korrektur1;
            else if (v == "correction2") req.choices.copy_method = disc_type::korrektur2;
            else return false;
        } else if (a == "--insert" && value) {
            req.choices.insert_into = argv[++i];
            if (!is_letter(req.choices.insert_into)) return false;
        } else if (a == "--description" && value) {
            req.choices.description = argv[++i];
        } else if (a == "--start-app" && value) {
            req.choices.start_app = argv[++i];
        } else if (a == "--folder") {
            req.choices.create_folder = true;
        } else if (a == "--no-data") {
            req.choices.copy_data = false;
        } else if (a == "--no-audio") {
            req.choices.copy_audio = false;
        } else if (a.starts_with("--")) {
            return false;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return false;
    req.source = files[0];
    req.choices.container = files[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    install_signals();
    const ui::StringTable texts(qpxwrite_strings);
    ui::StderrMessageSink messages;
    // Without arguments the job file is run; any first argument other than "copy" is a usage
    // error.
    const bool copy = argc >= 2 && std::strcmp(argv[1], "copy") == 0;
    CopyRequest request;
    if ((argc >= 2 && !copy) || (copy && !parse_copy(argc, argv, request))) return usage();

    const notify::Message registered[] = {notify::Message::IndexChanged, notify::Message::ImageAdded,
                                          notify::Message::ImageDeleted, notify::Message::ImageWriterToTop,
                                          notify::Message::EditorBuildDone};
    auto notifier = notify::connect_session(registered);

    std::string error;
    // One writer at a time: waits up to 3 s for the named mutex. When another process holds it, or
    // no error text is given, that writer is brought to the front and the exit status is 4; any
    // other error is a failure.
    auto mutex = instance::NamedMutex::acquire("QPX_BUILD_WRITER", std::chrono::milliseconds(3000), &error);
    if (!mutex) {
        if (!error.empty() && error != "held by another process") {
            std::fprintf(stderr, "qpxwrite: %s\n", error.c_str());
            return kFailed;
        }
        notifier->post(notify::Message::ImageWriterToTop, 0, 0);
        messages.show(texts.text(kOtherWriter), ui::Severity::Info);
        return kAlreadyRunning;
    }

    // The priority is set before the disc is analysed and the build runs.
    apply_priority_setting();
    CBuildInfo job;
    std::unique_ptr<SourceDisc> source;
    try {
        // A copy source that is not a drive letter is taken as an ISO image and used directly,
        // without the job file.
        if (copy && !is_letter(request.source)) {
            job = analyse_iso(request.source, request.choices);
            source = iso_source(request.source);
        } else {
            const fs::path job_file = job_file_path();
            if (copy) {
                const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(request.source[0])));
                // A drive copy writes its job to the job file and reads it back below, so it runs
                // exactly as a job the wizard left.
                write_job_file(job_file, encode_wizard_job(analyse_drive(letter, request.choices)));
            } else if (!fs::exists(job_file)) {
                messages.show(texts.text(kNoJob), ui::Severity::Error);
                return kFailed;
            }
            Job stored = read_job_file(job_file);
            // The job file may hold other kinds of job; only wizard jobs are built here.
            if (!std::holds_alternative<CBuildInfo>(stored)) {
                messages.show(texts.text(kNotAWizardJob), ui::Severity::Error);
                return kFailed;
            }
            job = std::get<CBuildInfo>(stored);
            if (job.m_strSourceDrive.empty()) throw JobFileError("the job names no source drive");
            source = letter_source(job.m_strSourceDrive[0]);
        }
    } catch (const JobFileError& e) {
        messages.show(texts.format(kUnreadableJob, {e.what()}), ui::Severity::Error);
        messages.show(texts.text(kStatusFailed), ui::Severity::Error);
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qpxwrite: %s\n", e.what());
        messages.show(texts.text(kStatusFailed), ui::Severity::Error);
        return kFailed;
    }

    BuildStatus status;
    // The build reads the source, notifier, texts, message sink, cancel flag and status through
    // this environment, so all of them must outlive the worker thread.
    BuildEnvironment env{*source, *notifier, texts, messages, g_cancel, status, std::chrono::milliseconds(1000),
                         activity_log_path()};
    BuildReport report;
    // The build runs on a worker thread; `report` is written there and read only after the join.
    std::thread worker([&] { report = run_wizard_build(job, env); });
    ProgressDisplay display(stderr, ::isatty(STDERR_FILENO) == 1, texts, job);
    // Polls about every 500 ms (ten 50 ms sleeps) and stops sleeping as soon as the build
    // finishes; nothing is shown before the build sets its start time.
    while (!status.finished) {
        if (status.started_at > 0) display.update(status);
        for (int i = 0; i < 10 && !status.finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    display.finish();

    if (!report.error.empty()) std::fprintf(stderr, "qpxwrite: %s\n", report.error.c_str());
    switch (report.result) {
        case BuildResult::done:
            messages.show(texts.text(kStatusDone), ui::Severity::Info);
            std::printf("%s\n", report.container_path.c_str());
            // The container path goes to standard output; a container made but not inserted as
            // asked gives exit status 5.
            return report.not_inserted ? kNotInserted : kDone;
        // A cancelled build shows the failure text but returns its own exit status.
        case BuildResult::cancelled: messages.show(texts.text(kStatusFailed), ui::Severity::Error); return kCancelled;
        case BuildResult::failed: break;
    }
    messages.show(texts.text(kStatusFailed), ui::Severity::Error);
    return kFailed;
}
