// Construction, tree operations and create-by-name of the compilation items.
#include <algorithm>
#include <ctime>

#include "qpx/compilation/items.h"

namespace qpx::compilation {

// Only A to Z are folded, so all other bytes, UTF-8 letters included, must match exactly; names of
// different byte length never match.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Counts the bytes that are not continuation bytes; "é" (C3 A9) counts as 1. The text is not
// validated.
std::size_t character_count(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The root is never created here, so read_object refuses an archive that names CRootInfo as an
// object.
std::unique_ptr<CFileInfo> create_item(std::string_view class_name) {
    if (class_name == "CFileInfo") return std::make_unique<CFileInfo>();
    if (class_name == "CDirInfo") return std::make_unique<CDirInfo>();
    if (class_name == "CDataInfo") return std::make_unique<CDataInfo>();
    if (class_name == "CAudioInfo") return std::make_unique<CAudioInfo>();
    return nullptr;  // the root is only ever stored embedded
}

// ---- CFileInfo -------------------------------------------------------------

CFileInfo::CFileInfo() = default;
CFileInfo::~CFileInfo() = default;

// Builds the path upwards, each level putting its name in front. CDataInfo ends the chain with a
// leading slash, so "a.txt" in folder "docs" becomes "/docs/a.txt".
std::string CFileInfo::GetTreePath(std::string suffix) const {
    std::string path = m_strName + suffix;
    return m_pParent ? m_pParent->GetTreePath(std::move(path)) : path;
}

// An unknown size counts as no sectors; 2049 bytes take 2 sectors.
std::int64_t CFileInfo::GetSectorCount() const { return m_nSize == kUnknownSize ? 0 : (m_nSize + 2047) / 2048; }

std::int64_t CFileInfo::GetSize(bool /*recursive*/) { return m_nSize == kUnknownSize ? 0 : m_nSize; }

// ---- CDirInfo --------------------------------------------------------------

CDirInfo::CDirInfo() { m_nSize = 0; }
CDirInfo::~CDirInfo() = default;

std::string CDirInfo::GetTreePath(std::string suffix) const {
    std::string path = m_strName + "/" + suffix;
    return m_pParent ? m_pParent->GetTreePath(std::move(path)) : path;
}

// The sum of the children's sectors, without the folder's own size; a folder of unknown size
// counts 0.
std::int64_t CDirInfo::GetSectorCount() const {
    if (m_nSize == kUnknownSize) return 0;
    std::int64_t sum = 0;
    for (const auto& child : m_children) sum += child->GetSectorCount();
    return sum;
}

// Resets the links of the whole subtree, which is why one call on the root after loading or
// building is enough.
void CDirInfo::SetParent(CDirInfo* parent) {
    m_pParent = parent;
    for (auto& child : m_children) child->SetParent(this);
}

// Recursive sizes add up the children and ignore the folder's own field.
std::int64_t CDirInfo::GetSize(bool recursive) {
    if (!recursive) return m_nSize == kUnknownSize ? 0 : m_nSize;
    std::int64_t sum = 0;
    for (auto& child : m_children) sum += child->GetSize(true);
    return sum;
}

bool CDirInfo::HasExclusions(bool recursive) const {
    if (!m_excluded.empty()) return true;
    return recursive && std::any_of(m_children.begin(), m_children.end(),
                                    [](const auto& c) { return c->HasExclusions(true); });
}

bool CDirInfo::HasExplicit(bool recursive) const {
    if (m_bExplicit) return true;
    return recursive && std::any_of(m_children.begin(), m_children.end(),
                                    [](const auto& c) { return c->HasExplicit(true); });
}

// Empties nested folders first, and drops the exclusions too.
void CDirInfo::RemoveAllChildren() {
    for (auto& child : m_children) child->RemoveAllChildren();
    m_children.clear();
    m_excluded.clear();
}

// Returns the first child that matches under same_name.
CFileInfo* CDirInfo::FindChild(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (const auto& child : m_children)
        if (same_name(child->m_strName, name)) return child.get();
    return nullptr;
}

bool CDirInfo::IsExcluded(std::string_view name) const {
    if (name.empty()) return false;
    return std::any_of(m_excluded.begin(), m_excluded.end(), [&](const std::string& n) { return same_name(n, name); });
}

// Duplicates under same_name are not added.
void CDirInfo::AddExclusion(const std::string& name) {
    if (!name.empty() && !IsExcluded(name)) m_excluded.push_back(name);
}

// The parent is set, through the whole subtree, before the folder takes ownership; the pointer
// returned stays owned by the folder.
CFileInfo* CDirInfo::AddChild(std::unique_ptr<CFileInfo> child) {
    child->SetParent(this);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// ---- root, data track, audio track ------------------------------------------

CRootInfo::CRootInfo() {
    m_strName = "Unbenannt";
    m_nSize = 0;
}

// Searches all children, not only the first.
CDataInfo* CRootInfo::DataTrack() const {
    for (const auto& child : m_children)
        if (child->IsDataTrack()) return static_cast<CDataInfo*>(child.get());
    return nullptr;
}

CDataInfo::CDataInfo() {
    m_strName = "Daten";
    m_strType = "Datenspur";
    m_tModified = std::time(nullptr);
    m_nSize = kUnknownSize;
}

// A recursive call caches the sum in m_nSize, which ends the unknown size the constructor set.
std::int64_t CDataInfo::GetSize(bool recursive) {
    if (!recursive) return m_nSize == kUnknownSize ? 0 : m_nSize;
    m_nSize = CDirInfo::GetSize(true);
    return m_nSize;
}

CAudioInfo::CAudioInfo() {
    m_strType = "Audiotitel";
    m_tModified = std::time(nullptr);
    m_nSize = 0;
}

// Each record is 137 bytes and its title field starts 9 bytes in. The field is zeroed and at most
// 127 bytes are copied, so a zero byte always ends it. When the name is cut, the cut moves back to
// a lead byte so no UTF-8 character is split.
void CAudioInfo::SetTitle(const std::string& name) {
    if (m_nTrackIndex < 0 || m_nTrackIndex >= static_cast<std::int32_t>(kTrackRecordCount)) return;
    // The title field of the track record: 128 bytes after start, end and control.
    const std::size_t title_at = static_cast<std::size_t>(m_nTrackIndex) * kTrackRecordSize + 9;
    std::fill_n(m_trackTable.begin() + static_cast<std::ptrdiff_t>(title_at), 128, 0);
    std::size_t n = std::min<std::size_t>(name.size(), 127);
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::copy_n(name.begin(), n, m_trackTable.begin() + static_cast<std::ptrdiff_t>(title_at));
}

}  // namespace qpx::compilation
