/*
 * Builds a compilation tree into a container file and keeps the progress, log and first source
 * failure in a BuildState shared with whoever watches the build. build_compilation refreshes the
 * tree, then checks the track count, the audio cache files, the name limits and the sizes. It then
 * builds an ISO image source for the data track, lays the tracks out into a ContainerPlan and
 * writes the plan into a hidden partial file. Cancellation and unreadable sources are checked only
 * after writing; layouts with audio then get their header patched, and the file is renamed into
 * place last. build_editor_job only loads a tree section and hands it on.
 */
#include "qpx/compilation_writer/compilation_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <random>

#include "build_texts.h"
#include "iso_image_source.h"
#include "job/job_records.h"
#include "qpx/compilation/stored_forms.h"
#include "qpx/container/file_io.h"
#include "qpx/container/header.h"
#include "qpx/container_writer/container_writer.h"

namespace qpx::compilation_writer {

namespace fs = std::filesystem;
using compilation::CAudioInfo;
using compilation::CDirInfo;
using compilation::CFileInfo;
using compilation::CRootInfo;
namespace cw = qpx::container_writer;
namespace ct = qpx::container;

// ---- BuildState ----------------------------------------------------------------

void BuildState::set_status(std::string text) {
    // Every accessor takes the same mutex, because the build thread writes these fields while
    // watchers read them.
    std::lock_guard lock(mutex_);
    status_ = std::move(text);
}
std::string BuildState::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}
void BuildState::log(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}
std::vector<std::string> BuildState::log_lines() const {
    std::lock_guard lock(mutex_);
    // The caller gets a copy, so it can read the lines without holding the lock.
    return log_;
}
void BuildState::source_failed(std::string message) {
    std::lock_guard lock(mutex_);
    // Only the first failure is kept for the final error; every failure still goes into the log.
    if (source_failure_.empty()) source_failure_ = message;
    log_.push_back(std::move(message));
}
std::string BuildState::first_source_failure() const {
    std::lock_guard lock(mutex_);
    return source_failure_;
}

namespace {

constexpr std::uint32_t kSpareIndexEntries = 102;
// The byte limit wave_name_of puts on a title before ".wav" is added.
constexpr std::size_t kWaveTitleBytes = 124;

[[noreturn]] void fail(int id, const std::vector<std::string>& args = {}) { throw BuildError(id, texts::format(id, args)); }

// Files too large for one extent, named in the log; true when there is none.
bool files_fit(const CDirInfo& folder, BuildState& state) {
    bool ok = true;
    for (const auto& child : folder.m_children) {
        if (!child->HasKnownSize()) continue;
        if (child->IsFolder()) {
            // The recursion comes before `&& ok`, so every oversized file in every folder is
            // logged even after the first one is found.
            ok = files_fit(static_cast<const CDirInfo&>(*child), state) && ok;
        } else if (child->m_nSize > kMaxFileBytes) {
            state.log(texts::format(texts::kFileOver4GiB, {child->m_strSource}));
            ok = false;
        }
    }
    return ok;
}

// A wave file name from a track title: at most 124 bytes (whole characters)
// and ".wav", never a path.
std::string wave_name_of(const std::string& title, std::size_t number) {
    std::string name = title;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.size() > kWaveTitleBytes) {
        std::size_t n = kWaveTitleBytes;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        name.resize(n);
    }
    // Empty and dot names, which can appear when a title holds nothing usable, become "Track N",
    // where N counts from 1.
    if (name.empty() || name == "." || name == "..") name = "Track " + std::to_string(number);
    return name + ".wav";
}

ct::Storage storage_of(std::int32_t compression) {
    switch (compression) {
        case 0: return ct::Storage::plain;
        case 1: return ct::Storage::normal;
        case 6: return ct::Storage::maximal;
    }
    // An unknown code is a std::invalid_argument, not a BuildError, so it carries no message
    // number.
    throw std::invalid_argument("compression code " + std::to_string(compression) + " is none of 0, 1 and 6");
}

// The container file while it is built: a hidden name beside the target,
// removed unless the build renames it into place.
class PartialFile {
public:
    explicit PartialFile(const fs::path& target) {
        std::random_device rd;
        // The leading dot hides the file, the random suffix keeps concurrent builds apart, and the
        // file sits in the target's folder so the final rename stays within one filesystem.
        path_ = target.parent_path() / ("." + target.filename().string() + ".build-" + std::to_string(rd()));
    }
    ~PartialFile() {
        std::error_code ec;
        // Errors are ignored here, because a destructor must not throw.
        if (!done_) fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void commit(const fs::path& target) {
        // If the rename throws, done_ stays false and the destructor removes the partial file.
        fs::rename(path_, target);
        done_ = true;
    }

private:
    fs::path path_;
    bool done_ = false;
};

// Sets the header's total size and lead-out as the compilation's layout
// gives them (the engine derives both from the track ends).
void rewrite_header(const fs::path& file, std::uint32_t total_bytes, std::uint32_t lead_out_lba) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot reopen " + file.string());
    std::array<std::uint8_t, ct::kHeaderBlockSize> block{};
    std::error_code ec;
    // Reads the header block at offset 0, changes two fields, then writes the block back and syncs
    // it before closing.
    bool ok = ct::pread_full(fd, block, 0, ec) == block.size();
    if (ok) {
        ct::Header header = ct::parse_header(block);
        header.total_bytes = total_bytes;
        header.lead_out = cw::packed_msf(lead_out_lba);
        ct::serialize_header(header, block);
        ok = ct::pwrite_full(fd, block, 0, ec) && ::fsync(fd) == 0;
    }
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot rewrite the header of " + file.string());
}

}  // namespace

void build_compilation(CRootInfo& root, const CompilationJob& job, const fs::path& target, BuildState& state) {
    state.set_status(texts::format(texts::kCreatingStructure));
    const ct::Storage storage = storage_of(job.compression);
    // Missing sources are dropped silently. Refresh and GetSize must run before any size or sector
    // count below is read.
    compilation::RefreshContext quiet;
    quiet.report_missing = false;
    root.SetParent(nullptr);
    root.Refresh(true, quiet);
    root.GetSize(true);

    compilation::CDataInfo* data = root.DataTrack();
    std::vector<CAudioInfo*> audio;
    for (auto& child : root.m_children)
        if (child->IsAudioTrack()) audio.push_back(static_cast<CAudioInfo*>(child.get()));
    // A data track counts as one track against the container's track nodes.
    if (audio.size() + (data ? 1 : 0) > ct::kTrackNodeCount) fail(texts::kTooManyTracks);
    for (const CAudioInfo* track : audio)
        if (track->m_strCacheFile.empty() || track->GetSectorCount() == 0) fail(texts::kNoWaveFile, {track->m_strName});

    std::unique_ptr<IsoImageSource> image;
    std::uint32_t image_sectors = 0;
    if (data) {
        std::vector<std::string> messages;
        bool names_ok = true;
        // The call comes before `&& names_ok`, so every child is checked and all messages are
        // collected; the first message becomes the error text.
        for (const auto& child : data->m_children) names_ok = child->CheckNameLimits("/", messages) && names_ok;
        if (!names_ok) {
            for (const auto& m : messages) state.log(m);
            throw BuildError(texts::kNameTooLong, messages.front());
        }
        if (!files_fit(*data, state)) fail(texts::kTooMuchData);
        // Rejects the data early, with 10 sectors of margin, before the costly image build; the
        // image's real size is checked again afterwards.
        if (data->GetSectorCount() + 10 > kMaxImageSectors) fail(texts::kTooMuchData);
        // storage_of has already rejected other codes, so anything that is neither 0 nor 1 here is
        // 6.
        state.set_status(texts::format(job.compression == 0   ? texts::kCreatingDataTrack
                                       : job.compression == 1 ? texts::kCreatingNormal
                                                              : texts::kCreatingMaximal));
        image = std::make_unique<IsoImageSource>(*data, state);
        image_sectors = image->sector_count();
        if (image_sectors > kMaxImageSectors) fail(texts::kTooMuchData);
    }

    cw::ContainerPlan plan;
    plan.description = job.description;
    plan.spare_index_entries = kSpareIndexEntries;
    // Worked layout: a 1000-sector data track covers 0 to 1000, giving next 1001; a 300-sector
    // audio track then covers 1001 to 1301, giving next 1302.
    std::uint32_t next = 0;  // first sector after the last track, plus the one-sector gap
    if (audio.empty()) {
        if (!data) throw std::invalid_argument("a compilation without tracks makes no container");
        // Without audio, the container type is the compression code itself.
        plan.type = static_cast<ct::ContainerType>(job.compression);
        plan.disc_format = ct::disc_format::single_data;
        // The plan points into the image, which lives until the function returns, so it outlasts
        // write_container.
        plan.sectors = image.get();
    } else {
        plan.type = ct::ContainerType::track_table;
        plan.disc_format = data ? ct::disc_format::mixed_mode : ct::disc_format::audio;
        if (data) {
            plan.tracks.push_back(cw::data_track(0, image_sectors, storage, *image));
            next = image_sectors + 1;
        }
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const auto length = static_cast<std::uint32_t>(audio[i]->GetSectorCount());
            plan.tracks.push_back(cw::audio_track(next, next + length, wave_name_of(audio[i]->m_strName, i + 1),
                                                  audio[i]->m_strCacheFile));
            next += length + 1;
        }
    }

    // An empty parent becomes ".", so the partial file lands in the current folder.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    PartialFile partial(folder / target.filename());
    cw::write_container(plan, partial.path());
    // These are checked only after writing. Throwing here unwinds through the PartialFile, which
    // then deletes the unfinished file.
    if (state.cancel.load()) fail(texts::kCancelled);
    if (const std::string failure = state.first_source_failure(); !failure.empty())
        throw BuildError(texts::kCannotOpen, failure);
    // For next 1302 with data, the total is 1302 × 2048 = 2666496 bytes and the lead-out is sector
    // 1302; for audio only, the total stays 0.
    if (!audio.empty()) rewrite_header(partial.path(), data ? next * 2048u : 0u, next);
    // The rename comes last, so the target appears only when the file is complete.
    partial.commit(target);
}

void build_editor_job(const writer::CBuildEditor& job, BuildState& state) {
    // A tree section that cannot be read throws here, before any file is created.
    std::unique_ptr<CRootInfo> root = compilation::load_tree_section(job.m_tree);
    CompilationJob compilation_job;
    compilation_job.description = job.m_strDescription;
    compilation_job.compression = job.m_nCompression;
    build_compilation(*root, compilation_job, job.m_strContainerPath, state);
}

}  // namespace qpx::compilation_writer
