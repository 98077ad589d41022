// The stored bodies of the items, in field order.
#include "qpx/compilation/archive.h"
#include "qpx/compilation/items.h"

namespace qpx::compilation {

// Common prefix of every stored body: name, source, explicit flag. LoadItemPart reads the same
// order, so the two must change together.
void CFileInfo::StoreItemPart(ArchiveWriter& ar) const {
    ar.write_string(m_strName);
    ar.write_string(m_strSource);
    ar.write_bool(m_bExplicit);
}

void CFileInfo::LoadItemPart(ArchiveReader& ar) {
    m_strName = ar.read_string();
    m_strSource = ar.read_string();
    m_bExplicit = ar.read_bool();
}

void CFileInfo::Store(ArchiveWriter& ar) { StoreItemPart(ar); }
void CFileInfo::Load(ArchiveReader& ar) { LoadItemPart(ar); }

// The count written covers only the kept children. The folder's own list is reordered for good:
// with [a scanned, b explicit], the count 1 and b are written and the list becomes [b, a].
void CDirInfo::StoreChildren(ArchiveWriter& ar, bool all) {
    // Children found by scanning the source are not stored (the reader's
    // scan finds them again); they move behind the stored ones.
    std::vector<std::unique_ptr<CFileInfo>> stored, scanned;
    for (auto& child : m_children)
        (all || child->HasExplicit(true) || child->HasExclusions(true) ? stored : scanned).push_back(std::move(child));
    m_children.clear();
    ar.write_count(stored.size());
    for (auto& child : stored) {
        ar.write_object(child.get());
        m_children.push_back(std::move(child));
    }
    for (auto& child : scanned) m_children.push_back(std::move(child));
}

// Enforces the tree shape: only tracks directly under the root, the data track only as its first
// child, and no tracks inside folders. Each reference takes at least a 2-byte tag, hence the
// minimum of 2.
void CDirInfo::LoadChildren(ArchiveReader& ar) {
    ar.enter_folder();
    const std::size_t count = ar.read_count(2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ar.offset();
        std::unique_ptr<CFileInfo> child = ar.read_object();
        // read_object allows a null tag, but a child list may not hold one.
        if (!child) throw ArchiveError(at, "an empty reference in a child list");
        if (IsRoot()) {
            if (!child->IsAudioTrack() && !child->IsDataTrack())
                throw ArchiveError(at, "a file or folder outside the data track");
            if (child->IsDataTrack() && !m_children.empty())
                throw ArchiveError(at, "a data track that is not the first track");
        } else if (child->IsAudioTrack() || child->IsDataTrack()) {
            throw ArchiveError(at, "a track inside a folder");
        }
        // Set directly, since SetParent on the root is run after loading anyway.
        child->m_pParent = this;
        m_children.push_back(std::move(child));
    }
    ar.leave_folder();
}

void CDirInfo::StoreExclusions(ArchiveWriter& ar) const {
    ar.write_count(m_excluded.size());
    for (const auto& name : m_excluded) ar.write_string(name);
}

// Each name takes at least its 1-byte length prefix.
void CDirInfo::LoadExclusions(ArchiveReader& ar) {
    const std::size_t count = ar.read_count(1);
    m_excluded.reserve(count);
    for (std::size_t i = 0; i < count; ++i) m_excluded.push_back(ar.read_string());
}

void CDirInfo::Store(ArchiveWriter& ar) {
    StoreItemPart(ar);
    StoreChildren(ar, false);
    StoreExclusions(ar);
}

void CDirInfo::Load(ArchiveReader& ar) {
    LoadItemPart(ar);
    LoadChildren(ar);
    LoadExclusions(ar);
}

void CDataInfo::Store(ArchiveWriter& ar) {
    CDirInfo::Store(ar);
    // The data track's time follows its folder body.
    ar.write_time(m_tModified);
}

void CDataInfo::Load(ArchiveReader& ar) {
    CDirInfo::Load(ar);
    m_tModified = ar.read_time();
}

// The root writes every child and no exclusion list, and its Load reads the same shape.
void CRootInfo::Store(ArchiveWriter& ar) {
    StoreItemPart(ar);
    StoreChildren(ar, true);
}

void CRootInfo::Load(ArchiveReader& ar) {
    LoadItemPart(ar);
    LoadChildren(ar);
}

void CAudioInfo::Store(ArchiveWriter& ar) {
    StoreItemPart(ar);
    ar.write_time(m_tModified);
    ar.write_u32(static_cast<std::uint32_t>(m_nSize));
    ar.write_u32(static_cast<std::uint32_t>(m_nTrackIndex));
    ar.write_bool(m_bCached);
    ar.write_string(m_strCacheFile);
    ar.write_string(m_strDiscToc);
    ar.write_u16(m_nDiscType);
    ar.write_u16(m_nDiscTracks);
    ar.write_raw(m_discSummary);
    ar.write_raw(m_trackTable);
}

void CAudioInfo::Load(ArchiveReader& ar) {
    LoadItemPart(ar);
    m_tModified = ar.read_time();
    m_nSize = ar.read_u32();
    const std::size_t index_at = ar.offset();
    m_nTrackIndex = static_cast<std::int32_t>(ar.read_u32());
    // The index must lie between -1 and 69, the records of the track table. With -1, SetTitle
    // writes nothing.
    if (m_nTrackIndex < -1 || m_nTrackIndex >= static_cast<std::int32_t>(kTrackRecordCount))
        throw ArchiveError(index_at, "a track index of " + std::to_string(m_nTrackIndex) + " outside 0 to 69");
    m_bCached = ar.read_bool();
    m_strCacheFile = ar.read_string();
    m_strDiscToc = ar.read_string();
    m_nDiscType = ar.read_u16();
    m_nDiscTracks = ar.read_u16();
    ar.read_raw(m_discSummary);
    ar.read_raw(m_trackTable);
}

}  // namespace qpx::compilation
