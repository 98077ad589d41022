/*
 * Runs one wizard job from the disc check to the catalogue. Build's steps are called in a fixed
 * order by run_wizard_build: wait for the disc, resolve the folders, copy, then register and
 * insert only if the copy is done. copy reads every data track into a staging file and every audio
 * track into a hidden temp wave. It writes the container under a hidden name and swaps it and the
 * waves in last. A Leftovers list unlinks every temp file that was not renamed into place, so an
 * exception or a cancel leaves the old container and its waves as they were. Shared state flows
 * through BuildEnvironment: the cancel flag is polled, and status counters and texts are published
 * for the progress display.
 */
#include "wizard_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "container_layout.h"
#include "log/activity_log.h"
#include "process/launcher.h"
#include "qpx/container/header.h"
#include "qpx/container/track_node.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"

namespace qpx::writer {
namespace {

namespace fs = std::filesystem;
using notify::Message;

enum Text {
    kCannotOpenFile = 111,
    kStatusDone = 108,
    kStatusFailed = 116,
    kStatusCancelling = 109,
    kDataPlain = 106,
    kDataNormal = 126,
    kDataMaximal = 127,
    kFolderInvalid = 146,
    kEjectQuestion = 150,
    kInsertDisc = 153,
    kAudioTrack = 645,
};

constexpr std::size_t kContainerListSize = 2048;

// Seconds on the monotonic clock, so durations are not disturbed by changes to the wall clock; the
// epoch is arbitrary and only differences mean anything.
std::int64_t steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An all-space string becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0, so the
// first erase clears it all. Example: "  ab " gives "ab".
std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    return s;
}

void sync_folder(const fs::path& folder) {
    // Failures to open or sync are ignored; the renames have already happened, and this only asks
    // that the directory entries reach the disk.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw std::runtime_error("cannot put " + to.string() + " in place: " + std::strerror(errno));
}

// The wave file name of an audio record: its title and ".wav", a bare name.
std::string wave_name_of(const TrackRecord& record, std::size_t index) {
    // Example: an empty title for index 2 gives "Track 03.wav". A title "Song" becomes "Song.wav",
    // first cut to kNodeLocationSize - 5 characters so the ".wav" suffix fits.
    std::string title = trimmed(record.location_text());
    if (title.empty()) {
        char name[16];
        std::snprintf(name, sizeof name, "Track %02zu", index + 1);
        title = name;
    }
    if (!title.ends_with(".wav")) title = title.substr(0, container::kNodeLocationSize - 5) + ".wav";
    // A throwaway record runs the same file-name check the container reader applies, so a title
    // with a path separator or similar is refused before anything is read.
    TrackRecord probe;
    probe.set_location_text(title);
    if (!probe.safe_wave_file_name())
        throw std::invalid_argument("the audio track title \"" + title + "\" is no plain file name");
    return title;
}

// Files made during the build; removed unless the build hands them over.
class Leftovers {
public:
    // Unlinks every path still registered. Failures are ignored, so a path that was never created
    // costs nothing.
    ~Leftovers() {
        for (const fs::path& p : paths_) ::unlink(p.c_str());
    }
    void add(const fs::path& p) { paths_.push_back(p); }
    // Called once a temp file has been renamed into place, so the destructor does not delete the
    // file that now lives under the real name.
    void forget(const fs::path& p) { std::erase(paths_, p); }

private:
    std::vector<fs::path> paths_;
};

// A wave read into its hidden temp path, and the bare name it takes when the new container is put
// in place.
struct NewWave {
    fs::path temp;
    std::string name;
};

// The old container of the same name leaves the catalogue, and its wave
// files (bare names in its folder only) go, except those the new one
// brings under the same names.
void remove_old_container(const fs::path& path, const fs::path& audio_folder, const std::set<std::string>& kept,
                          BuildEnvironment& env) {
    // Each early return leaves the old container alone: no file, an unreadable header, or a
    // signature that is neither of the two accepted ones. The signature comparison ignores case
    // because the bytes are upper-cased first.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    std::array<std::uint8_t, container::kHeaderBlockSize> header{};
    if (QPXReadContainerHeader(path.c_str(), header.data()) != 1) return;
    std::string signature(reinterpret_cast<const char*>(&header[container::kOffSignature]), 8);
    for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (signature != "QIM V3.0" && signature != "QIM V1.0") return;
    const int number = QPXGetContainerIndexNumber(path.c_str());
    // A catalogue number of 0 means the file is not registered. ImageDeleted is only announced
    // when the deletion reports 0.
    if (number != 0 && QPXDeleteContainer(number) == 0) env.notifier.post(Message::ImageDeleted, static_cast<std::uint32_t>(number), 0);
    // The container type is the little-endian 16-bit value in the first two header bytes. Only
    // track-table containers list wave tracks, so other types stop here.
    const std::uint16_t type = static_cast<std::uint16_t>(header[0] | header[1] << 8);
    std::array<std::uint8_t, container::kTrackTableSize> table{};
    if (type != static_cast<std::uint16_t>(container::ContainerType::track_table) ||
        QPXReadTrackTableNodes(path.c_str(), table.data()) != 1)
        return;
    for (const container::TrackNode& node : container::parse_track_table(table)) {
        if (node.storage_kind() != container::Storage::wave) continue;
        const auto name = node.safe_wave_file_name();
        // Names the new container also uses are skipped, because the renames that follow overwrite
        // those files.
        if (name && !kept.count(*name)) ::unlink((audio_folder / *name).c_str());
    }
}

// Work files that a writer killed while copying into this container left
// beside it (only writers make them, and only one writer runs at a time).
void remove_stale_work_files(const fs::path& folder, const std::string& container_name,
                             const std::vector<std::string>& wave_names) {
    // Matches hidden files named with the temp patterns that copy uses (".<name>.new-<pid>" and
    // ".<wave>.tmp-<pid>"). The pid part is left open, so files from any earlier process match.
    std::vector<std::string> prefixes{"." + container_name + ".new-", ".." + container_name + ".new-"};
    for (const std::string& w : wave_names)
        if (!w.empty()) prefixes.push_back("." + w + ".tmp-");
    std::error_code ec;
    // An unreadable folder yields no entries through ec, and removal errors are ignored: the sweep
    // never stops a build.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        for (const std::string& p : prefixes)
            if (name.starts_with(p) && entry.is_regular_file(ec)) {
                fs::remove(entry.path(), ec);
                break;
            }
    }
}

int data_status_text(std::int32_t compression_code) {
    // Only the low byte of the compression code selects the text. Any code other than normal or
    // maximal shows the plain-data text.
    switch (compression_code & 0xFF) {
        case compression::normal: return kDataNormal;
        case compression::maximal: return kDataMaximal;
        default: return kDataPlain;
    }
}

// Holds references to the caller's job, environment and report, so it must not outlive
// run_wizard_build. The public fields are filled by prepare_folders and read back during cleanup.
class Build {
public:
    Build(CBuildInfo& job, BuildEnvironment& env, BuildReport& report) : job_(job), env_(env), report_(report) {}

    // Steps up to the folder; false ends the build without a log entry.
    bool wait_for_disc();
    // On success, container is an absolute path and audio_folder is its existing parent, where
    // every wave and temp file of the build lives.
    bool prepare_folders();
    void copy();
    void register_and_insert();

    fs::path container;
    fs::path audio_folder;
    // True only when prepare_folders created the per-container folder itself, so the cleanup after
    // a failure never removes a folder that existed before.
    bool folder_made = false;

private:
    CBuildInfo& job_;
    BuildEnvironment& env_;
    BuildReport& report_;
};

bool Build::wait_for_disc() {
    bool prompted = false;
    // A matching disc passes at once. An image source has no letter and cannot be swapped, so a
    // mismatch there fails at once with no prompt.
    while (!env_.source.has_disc(job_.m_strDiscToc)) {
        if (env_.source.letter().empty()) {
            report_.error = "the image " + job_.m_strSourceName + " has changed or is gone";
            return false;
        }
        if (!prompted) {
            env_.messages.show(env_.texts.format(kInsertDisc, {job_.m_strSourceName, env_.source.letter()}),
                               ui::Severity::Info);
            prompted = true;
        }
        // Sleeps in 50 ms slices for one disc_poll period before checking the disc again, so a
        // cancel is noticed within about 50 ms rather than after a full poll.
        const auto until = std::chrono::steady_clock::now() + env_.disc_poll;
        while (std::chrono::steady_clock::now() < until) {
            if (env_.cancel) {
                report_.result = BuildResult::cancelled;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

bool Build::prepare_folders() {
    std::error_code ec;
    // An empty path or one that cannot be made absolute fails here, as does a path with no file
    // name such as a bare folder ending in a separator.
    fs::path path = fs::absolute(job_.m_strContainerPath, ec);
    if (job_.m_strContainerPath.empty() || ec || path.filename().empty()) {
        report_.error = "no container file is named";
        return false;
    }
    // The catalogue keeps "," and ";" as separators: such a path could
    // never be registered, so nothing is written for it.
    if (path.string().find_first_of(",;") != std::string::npos) {
        report_.error = "a container path must not hold \",\" or \";\": " + path.string();
        return false;
    }
    // Example: "/d/Game.qim" with m_bCreateFolder set becomes "/d/Game/Game.qim", with the folder
    // "/d/Game" created if it is missing.
    if (job_.m_bCreateFolder) {
        fs::path folder = path;
        folder.replace_extension();
        const bool existed = fs::is_directory(folder, ec);
        // A false return from create_directory without an error code also fails, so a folder that
        // appeared in the meantime is not taken over as one made here.
        if (!existed && (!fs::create_directory(folder, ec) || ec)) {
            env_.messages.show(env_.texts.text(kFolderInvalid), ui::Severity::Error);
            report_.error = "cannot create the folder " + folder.string() + (ec ? ": " + ec.message() : "");
            return false;
        }
        folder_made = !existed;
        path = folder / path.filename();
    }
    audio_folder = path.parent_path();
    if (!fs::is_directory(audio_folder, ec)) {
        env_.messages.show(env_.texts.text(kFolderInvalid), ui::Severity::Error);
        report_.error = "the folder " + audio_folder.string() + " does not exist";
        return false;
    }
    container = path;
    report_.container_path = path.string();
    return true;
}

void Build::copy() {
    // plan_layout throws std::invalid_argument when nothing is chosen, and open() throws when the
    // disc cannot be read. Both happen before any file is made, and run_wizard_build turns them
    // into a failed build.
    const JobLayout layout = plan_layout(job_);
    CaptureCounters& counters = env_.status.counters;
    cdrom::DiscSource& disc = env_.source.open();
    StagingFile staging(audio_folder);
    CaptureContext ctx{disc, env_.cancel, counters};
    Leftovers leftovers;
    const std::string tag = std::to_string(::getpid());

    // Wave names are worked out, and checked, before any reading, so a bad title fails the build
    // without spending time on the disc. Data entries keep an empty name.
    std::vector<std::string> wave_names(layout.entries.size());
    for (std::size_t i = 0; i < layout.entries.size(); ++i)
        if (!layout.entries[i].data)
            wave_names[i] = wave_name_of(job_.m_trackTable[layout.entries[i].source], layout.entries[i].source);
    // Sweeps work files left by a killed earlier writer for this container and these wave names
    // before new ones with the same prefixes are made.
    remove_stale_work_files(audio_folder, container.filename().string(), wave_names);

    std::vector<std::optional<DataTrackRead>> reads(layout.entries.size());
    env_.status.status_text = data_status_text(job_.m_nCompression);
    // All data tracks are read before any audio track. Each read returns where it stopped and its
    // defect list, and an entry left out keeps an empty optional.
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const LayoutEntry& e = layout.entries[i];
        if (!e.data || !e.copy) continue;
        ++counters.tracks_started;
        ++counters.data_tracks_started;
        const TrackRecord& r = job_.m_trackTable[e.source];
        reads[i] = read_data_track(ctx, staging, r.start, r.end, layout.data_form,
                                   layout.correcting ? CopyMethod::correcting : CopyMethod::normal);
    }

    std::vector<NewWave> waves;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const LayoutEntry& e = layout.entries[i];
        if (e.data || !e.copy) continue;
        // The audio start time is stamped only once, at the first audio track copied, and it stays
        // in place through the later ones.
        if (!counters.audio_phase) {
            env_.status.audio_started_at = steady_seconds();
            counters.audio_phase = true;
        }
        ++counters.tracks_started;
        ++counters.audio_tracks_started;
        env_.status.status_text = kAudioTrack;
        const TrackRecord& r = job_.m_trackTable[e.source];
        const fs::path temp = audio_folder / ("." + wave_names[i] + ".tmp-" + tag);
        // Registered before the read, so a read that throws or returns false still has its partial
        // temp wave removed.
        leftovers.add(temp);
        if (read_audio_track(ctx, r.start, r.end, temp)) waves.push_back({temp, wave_names[i]});
    }

    // The container, from the staged sectors.
    container_writer::ContainerPlan plan;
    plan.type = layout.type;
    plan.disc_format = layout.disc_format;
    plan.description = job_.m_strDescription;
    // Deques keep references to their elements valid across emplace_back, and the plan holds
    // pointers to these sector sources until write_container has finished.
    std::deque<StagedTrack> staged;
    std::deque<container_writer::MemorySectorSource> empty;
    env_.status.status_text = data_status_text(job_.m_nCompression);
    if (layout.single_area) {
        // A single-area layout is one data area: its sectors come straight from the first read,
        // and its defects are already in disc addresses.
        const DataTrackRead& rd = *reads[0];
        staged.emplace_back(staging, rd, env_.cancel, counters);
        plan.sectors = &staged.back();
        plan.data_control = job_.m_trackTable[layout.entries[0].source].storage;
        plan.defective_sectors = rd.defects;
    } else {
        for (std::size_t i = 0; i < layout.entries.size(); ++i) {
            const LayoutEntry& e = layout.entries[i];
            const TrackRecord& r = job_.m_trackTable[e.source];
            container_writer::TrackPlan t;
            if (!e.data) {
                t = container_writer::audio_track(e.track.start, e.track.end, wave_names[i]);
            } else if (reads[i]) {
                staged.emplace_back(staging, *reads[i], env_.cancel, counters);
                // The container track ends where the read actually stopped, shifted to the
                // container address. Example: a track planned at 0..1000 whose read stopped at 100
                // becomes 0..100.
                t = container_writer::data_track(e.track.start, e.track.start + (reads[i]->end - r.start),
                                                 layout.data_storage, staged.back());
                // Defects move from disc addresses to container addresses. Example: disc defect
                // 1240 on a track starting at 1200, placed at 1001, becomes 1041.
                for (std::uint32_t d : reads[i]->defects) plan.defective_sectors.push_back(d - r.start + e.track.start);
            } else {
                // A data track left out keeps its place in the table, empty.
                empty.emplace_back(std::vector<std::uint8_t>{}, cdrom::sector_size(layout.data_form));
                // Zero length: the start and end addresses are equal, backed by a source with no
                // sectors.
                t = container_writer::data_track(e.track.start, e.track.start, layout.data_storage, empty.back());
            }
            t.control = r.storage;
            plan.tracks.push_back(t);
        }
        plan.first_track = layout.first_track;
        plan.last_track = layout.last_track;
        plan.last_track_start = layout.last_track_start;
    }
    const fs::path temp_container = audio_folder / ("." + container.filename().string() + ".new-" + tag);
    leftovers.add(temp_container);
    container_writer::write_container(plan, temp_container);
    // A cancel that let write_container return still ends the build here. At this point the old
    // container is untouched and Leftovers removes the new temp file.
    if (env_.cancel) throw BuildCancelled();

    // The new container is whole and synced: now it replaces the old one.
    std::array<char, kContainerListSize> list{};
    // A mounted old container is ejected before it is replaced, and IndexChanged tells listeners
    // the drive contents changed.
    QPXGetContainerFiles(list.data(), list.size());
    const int unit = QPXContainerIsMounted(list.data(), container.c_str());
    if (unit >= 0) {
        env_.messages.show(env_.texts.format(kEjectQuestion, {container.string()}), ui::Severity::Info);
        QPXEject(unit);
        env_.notifier.post(Message::IndexChanged, 0, 0);
    }
    std::set<std::string> new_names;
    for (const NewWave& w : waves) new_names.insert(w.name);
    remove_old_container(container, audio_folder, new_names, env_);
    // The waves go in place before the container, so once the new container carries the real name,
    // the wave files it lists are already there.
    for (const NewWave& w : waves) {
        rename_or_throw(w.temp, audio_folder / w.name);
        leftovers.forget(w.temp);
    }
    rename_or_throw(temp_container, container);
    leftovers.forget(temp_container);
    // Syncs the directory so the renames themselves are durable, not only the file contents.
    sync_folder(audio_folder);
}

void Build::register_and_insert() {
    const std::string drive = trimmed(job_.m_strDefaultDrive);
    // Builds a comma-separated record: path, drive letter, hotkey modifiers, hotkey key, start
    // app. Example: "/c/x.qim,G,0,0," with a drive, or "/c/x.qim,,0,0," when no drive is set. This
    // is why prepare_folders refuses commas in the path.
    const std::string record = container.string() + "," + (drive.empty() ? "," : drive.substr(0, 1) + ",") +
                               std::to_string(job_.m_nHotkeyMods) + "," + std::to_string(job_.m_nHotkeyKey) + "," +
                               job_.m_strStartApp;
    const int number = QPXAddContainer(record.c_str());
    // Numbers below 1 mean the record was refused. The build then counts as failed even though the
    // container file stays in place.
    if (number < 1) {
        report_.result = BuildResult::failed;
        report_.error = "the container " + container.string() + " was made but cannot be added to the catalogue";
        return;
    }
    report_.catalogue_number = number;
    env_.notifier.post(Message::ImageAdded, static_cast<std::uint32_t>(number), 0);
    if (drive.empty()) return;
    // The letter is upper-cased before the lookup. A negative unit means the letter is not a
    // virtual drive, which is reported without undoing the registration.
    const int unit = QPXGetDriveUnit(static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))));
    if (unit < 0) {
        report_.not_inserted = true;
        report_.error = "the container was made and added to the catalogue, but " + drive + ": is no virtual drive";
        return;
    }
    std::array<char, kContainerListSize> list{};
    if (QPXGetContainerFiles(list.data(), list.size()) != 0) {
        // A list that cannot be read is written anew with one empty entry
        // per drive, so the drives can still be used.
        std::array<char, 64> letters{};
        // Example: 3 known drive letters and unit 0 give ";;;", one empty entry per drive. At
        // least unit + 1 entries are written so the target unit always has a slot.
        const std::size_t drives = QPXGetDriveLetters(letters.data(), 2) == -1 ? 0 : std::strlen(letters.data());
        QPXSetContainerFiles(std::string(std::max(drives, static_cast<std::size_t>(unit) + 1), ';').c_str());
        QPXGetContainerFiles(list.data(), list.size());
    }
    if (QPXDriveIsMounted(unit, list.data())) QPXEject(unit);
    const int inserted = QPXInsertContainer(unit, container.c_str());
    // Both an immediate insertion and one still pending count as success.
    if (inserted != QPX_INSERTED && inserted != QPX_INSERT_PENDING) {
        report_.not_inserted = true;
        report_.error = "the container was made and added to the catalogue, but could not be inserted into " + drive +
                        ": (insert result " + std::to_string(inserted) + ")";
        return;
    }
    env_.notifier.post(Message::IndexChanged, 0, 0);
    // The start app is launched only after a successful insertion, with IndexChanged already
    // posted.
    if (!job_.m_strStartApp.empty()) process::Launcher().open(job_.m_strStartApp);
}

}  // namespace

BuildReport run_wizard_build(CBuildInfo job, BuildEnvironment& env) {
    BuildReport report;
    Build build(job, env, report);
    // Every exit path goes through finish, which publishes the final status text and then the
    // finished flag. A cancelled build is shown with the failure text, like a failed one.
    auto finish = [&](BuildResult result) {
        report.result = result;
        env.status.status_text = result == BuildResult::done ? kStatusDone : kStatusFailed;
        env.status.finished = true;
        return report;
    };
    // Ends with whatever wait_for_disc set: cancelled after a cancel, otherwise the report's
    // default, failed. No log entry is written for either.
    if (!build.wait_for_disc()) return finish(report.result);
    if (!build.prepare_folders()) return finish(BuildResult::failed);

    const std::int64_t start = steady_seconds();
    env.status.started_at = start;
    report.result = BuildResult::done;
    try {
        build.copy();
    } catch (const BuildCancelled&) {
        report.result = BuildResult::cancelled;
    } catch (const std::exception& e) {
        // An error raised while the cancel flag is set, such as a read aborted by it, counts as a
        // cancel rather than a failure.
        report.result = env.cancel ? BuildResult::cancelled : BuildResult::failed;
        report.error = e.what();
    }
    if (report.result == BuildResult::done) {
        // This may still turn the result into failed when the catalogue refuses the record. An
        // insertion failure keeps done and sets not_inserted.
        build.register_and_insert();
    } else {
        env.status.status_text = kStatusCancelling;
        if (build.folder_made) {
            std::error_code ec;
            // Removing a directory only succeeds when it is empty, so a folder still holding files
            // is kept.
            fs::remove(build.container.parent_path(), ec);  // only when empty
        }
    }
    if (!env.log_file.empty()) {
        BuildOutcome outcome;
        // The duration is measured from after the folder step and is never logged as less than 1
        // second.
        outcome.duration_seconds = std::max<std::int64_t>(steady_seconds() - start, 1);
        outcome.container_path = report.container_path;
        outcome.cancelled = report.result == BuildResult::cancelled;
        outcome.failed = report.result != BuildResult::done;
        append_to_log(env.log_file, format_summary(job, outcome, env.texts, std::time(nullptr)));
        report.logged = true;
    }
    return finish(report.result);
}

}  // namespace qpx::writer
