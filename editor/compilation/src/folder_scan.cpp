// Looking sources up on disk: the refresh of files and audio tracks and the
// folder scan that brings a folder's entries into the tree.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qpx/compilation/items.h"

namespace qpx::compilation {

namespace fs = std::filesystem;

namespace {

// is_folder is true only for real directories; a link to a folder is listed as a non-folder
// because list_folder uses symlink_status.
struct SourceEntry {
    std::string name;
    bool is_folder = false;
};

// The entries of a folder that a scan may add, by name; nothing when the
// folder cannot be listed. FIFOs, devices and sockets are never taken:
// reading them would block or yield no stable content.
bool list_folder(const std::string& folder, std::vector<SourceEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        // Empty names and names starting with a dot are skipped.
        if (name.empty() || name[0] == '.') continue;
        // An entry whose status cannot be read is skipped, while a failure of the iteration itself
        // fails the whole listing.
        const fs::file_status st = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(st))
            out.push_back({name, true});
        else if (fs::is_regular_file(st) || fs::is_symlink(st))
            out.push_back({name, false});
    }
    if (ec) return false;
    // Sorting by byte order gives new children a stable order from one scan to the next.
    std::sort(out.begin(), out.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
    return true;
}

constexpr int kFramesPerSector = 588;  // 2,352 bytes of 16-bit stereo

}  // namespace

// lstat describes a link itself rather than its target, so a link keeps size 0 and records its
// target. Only the permission and special mode bits are kept, together with the modification time.
bool CFileInfo::LookUpSource() {
    struct stat st {};
    if (m_strSource.empty() || ::lstat(m_strSource.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // The buffer is one byte larger than the size lstat reports, or 4097 bytes when that size
        // is 0. readlink adds no terminator, so the result is cut to the n bytes it returned.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(m_strSource.c_str(), target.data(), target.size());
        if (n <= 0) return false;
        target.resize(static_cast<std::size_t>(n));
        m_strLinkTarget = target;
        m_nSize = 0;
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        m_strLinkTarget.clear();
        m_nSize = st.st_size;
    } else {
        return false;
    }
    m_nMode = st.st_mode & 07777;
    m_tModified = st.st_mtime;
    return true;
}

// m_bChecked makes the lookup happen once per item. Later calls return true without looking again,
// whatever the first lookup found. Only plain files and folders are reported through
// missing_source.
bool CFileInfo::RefreshSource(RefreshContext& context) {
    if (m_strSource.empty()) return false;
    if (m_bChecked) return true;
    m_bChecked = true;
    if (LookUpSource()) return true;
    if (!IsDataTrack() && !IsRoot() && !IsAudioTrack() && context.report_missing && context.missing_source)
        context.missing_source(m_strSource);
    return false;
}

bool CFileInfo::Refresh(bool /*recursive*/, RefreshContext& context) { return RefreshSource(context); }

// libsndfile reads only the header. Anything other than 44.1 kHz stereo is refused. The size
// counts 2048 bytes per started sector of 588 frames; 1000 frames give (1000 + 587) / 588 = 2
// sectors, so 4096.
bool CAudioInfo::Refresh(bool /*recursive*/, RefreshContext& /*context*/) {
    if (m_strCacheFile.empty()) return false;
    SF_INFO info{};
    SNDFILE* file = sf_open(m_strCacheFile.c_str(), SFM_READ, &info);
    if (!file) return false;
    sf_close(file);
    if (info.samplerate != 44100 || info.channels != 2) return false;
    m_nSize = (info.frames + kFramesPerSector - 1) / kFramesPerSector * 2048;
    return true;
}

// A folder with a source is scanned once (m_bScanned). The scan looks up its own source, looks up
// each child that has a source again, then appends the listed entries that are neither excluded
// nor already present under same_name. A folder without a source only runs the recursive pass.
bool CDirInfo::Refresh(bool recursive, RefreshContext& context) {
    if (!m_strSource.empty()) {
        if (m_bScanned) return true;
        if (context.scanning) context.scanning(m_strSource);
        m_bScanned = true;
        RefreshSource(context);

        for (auto& child : m_children) {
            if (child->m_strSource.empty()) continue;
            if (child->IsFolder() && context.scanning) context.scanning(child->m_strSource);
            // This lookup bypasses m_bChecked and reports nothing missing, so sizes of known
            // children follow the disk on every scan.
            child->LookUpSource();
        }

        std::vector<SourceEntry> entries;
        // A folder that cannot be listed returns false and skips the recursive pass.
        if (!list_folder(m_strSource, entries)) return false;
        const std::size_t before = m_children.size();
        for (const SourceEntry& entry : entries) {
            if (IsExcluded(entry.name)) continue;
            // New entries are compared only with the children that existed before this scan.
            const bool known = std::any_of(m_children.begin(), m_children.begin() + static_cast<std::ptrdiff_t>(before),
                                           [&](const auto& c) { return same_name(c->m_strName, entry.name); });
            if (known) continue;
            std::unique_ptr<CFileInfo> child =
                entry.is_folder ? std::unique_ptr<CFileInfo>(new CDirInfo) : std::make_unique<CFileInfo>();
            child->m_strName = entry.name;
            child->m_strSource = m_strSource + "/" + entry.name;
            child->LookUpSource();
            // The size from lstat is replaced by 0, as a new CDirInfo starts with.
            if (entry.is_folder) child->m_nSize = 0;
            AddChild(std::move(child));
        }
    }
    if (recursive) {
        for (auto& child : m_children) {
            if (child->IsFolder() && !child->m_strSource.empty() && context.scanning)
                context.scanning(child->m_strSource);
            child->Refresh(true, context);
        }
    }
    return true;
}

// Answers from the children when a folder child exists. Otherwise a folder that has a source and
// is not yet scanned lists the disk without adding anything; after a scan the children already
// hold every listed entry.
bool CDirInfo::HasSubfolders() {
    if (std::any_of(m_children.begin(), m_children.end(), [](const auto& c) { return c->IsFolder(); })) return true;
    if (m_strSource.empty() || m_bScanned) return false;
    std::vector<SourceEntry> entries;
    if (!list_folder(m_strSource, entries)) return false;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const SourceEntry& e) { return e.is_folder && !IsExcluded(e.name); });
}

}  // namespace qpx::compilation
