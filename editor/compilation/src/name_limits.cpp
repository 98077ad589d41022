// The limits of names (64 characters) and tree paths (240 characters,
// leading "/" included) that every item of a data track must keep.
#include "qpx/compilation/items.h"
#include "qpx/compilation/texts.h"

namespace qpx::compilation {

namespace {
constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::size_t kMaxPathCharacters = 240;
}  // namespace

bool CFileInfo::CheckNameLimits(std::string prefix, std::vector<std::string>& messages) const {
    if (character_count(m_strName) > kMaxNameCharacters) {
        const std::string folder = m_pParent ? m_pParent->GetTreePath("") : GetTreePath("");
        messages.push_back(texts::format(texts::kNameTooLong, {m_strName, folder}));
        return false;
    }
    const std::string path = prefix + m_strName;
    if (character_count(path) > kMaxPathCharacters) {
        messages.push_back(texts::format(texts::kPathTooLong, {path}));
        return false;
    }
    return true;
}

bool CDirInfo::CheckNameLimits(std::string prefix, std::vector<std::string>& messages) const {
    bool ok = CFileInfo::CheckNameLimits(prefix, messages);
    const std::string inner = prefix + m_strName + "/";
    for (const auto& child : m_children) ok = child->CheckNameLimits(inner, messages) && ok;
    return ok;
}

}  // namespace qpx::compilation
