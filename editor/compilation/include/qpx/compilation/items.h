// The items of a compilation: one root standing for the whole CD, under it at
// most one data track (the future ISO 9660 tree, always the first child) and
// the audio tracks; files and folders live under the data track.
//
// Items are built by the editor or read from an archive (archive.h); after
// either, SetParent(nullptr) on the root fixes every parent link and
// Refresh(true) looks the sources up on disk before sizes are used. Sizes
// are 64-bit; -1 (kUnknownSize) means the source was never found.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::compilation {

class ArchiveWriter;
class ArchiveReader;
class CDirInfo;

inline constexpr std::int64_t kUnknownSize = -1;
inline constexpr std::int32_t kIconUndetermined = -77;
inline constexpr std::size_t kTrackRecordCount = 70;
inline constexpr std::size_t kTrackRecordSize = 137;
inline constexpr std::size_t kTrackTableBytes = kTrackRecordCount * kTrackRecordSize;  // 9590
inline constexpr std::size_t kDiscSummaryBytes = 6;

// What a refresh reports while it looks sources up. Both callbacks may be empty.
struct RefreshContext {
    // A file's source was not found; called at most once per item while the
    // program runs, and only while report_missing holds. The editor shows its
    // file-not-found dialog here and may clear report_missing.
    std::function<void(const std::string& source)> missing_source;
    bool report_missing = true;
    // A folder is about to be scanned (the scan progress window).
    std::function<void(const std::string& source)> scanning;
};

class CFileInfo {
public:
    CFileInfo();
    virtual ~CFileInfo();
    CFileInfo(const CFileInfo&) = delete;
    CFileInfo& operator=(const CFileInfo&) = delete;

    // The class name an archive stores for the item.
    virtual std::string_view class_name() const { return "CFileInfo"; }
    virtual void Store(ArchiveWriter& ar);
    virtual void Load(ArchiveReader& ar);

    virtual void SetTitle(const std::string& /*name*/) {}
    virtual std::string GetTreePath(std::string suffix) const;
    // Checks the name (at most 64 characters) and prefix + name (at most 240
    // characters); appends one message per violation and tells whether none was found.
    virtual bool CheckNameLimits(std::string prefix, std::vector<std::string>& messages) const;
    virtual std::int64_t GetSectorCount() const;
    virtual void SetParent(CDirInfo* parent) { m_pParent = parent; }
    virtual std::int64_t GetSize(bool recursive);
    bool HasKnownSize() const { return m_nSize != kUnknownSize; }
    virtual bool HasSubfolders() { return false; }
    virtual bool Refresh(bool recursive, RefreshContext& context);
    virtual bool HasChildren() const { return false; }
    virtual bool HasExclusions(bool /*recursive*/) const { return false; }
    virtual bool IsAudioTrack() const { return false; }
    virtual bool IsRoot() const { return false; }
    virtual bool IsDataTrack() const { return false; }
    virtual bool HasExplicit(bool /*recursive*/) const { return m_bExplicit; }
    virtual void RemoveAllChildren() {}
    virtual CFileInfo* FindChild(std::string_view /*name*/) const { return nullptr; }
    virtual bool IsExcluded(std::string_view /*name*/) const { return false; }
    virtual bool IsFolder() const { return false; }
    bool IsExplicit() const { return m_bExplicit; }
    // A symbolic link found by the last lookup of the source (kept as a link).
    bool IsSymlink() const { return !m_strLinkTarget.empty(); }
    // Takes size, time, mode and link target from the source on disk;
    // false when it is not there (or is no file, folder or link).
    bool LookUpSource();

    // Working values of the image synthesis; not stored.
    std::int32_t m_nRecordPos1 = 0;
    std::int32_t m_nRecordPos2 = 0;
    CDirInfo* m_pParent = nullptr;
    std::string m_strType;
    std::int32_t m_nIcon = kIconUndetermined;

    std::string m_strName;
    std::string m_strSource;
    std::int64_t m_tModified = 0;  // seconds since 1970; stored in 32 bits
    std::int64_t m_nSize = kUnknownSize;
    bool m_bExplicit = false;
    bool m_bChecked = false;
    // Target of a symbolic link source, and its mode bits; not stored.
    std::string m_strLinkTarget;
    std::uint32_t m_nMode = 0644;

protected:
    void StoreItemPart(ArchiveWriter& ar) const;
    void LoadItemPart(ArchiveReader& ar);
    // Steps of Refresh shared with folders: looks the source up once.
    bool RefreshSource(RefreshContext& context);
};

class CDirInfo : public CFileInfo {
public:
    CDirInfo();
    ~CDirInfo() override;

    std::string_view class_name() const override { return "CDirInfo"; }
    void Store(ArchiveWriter& ar) override;
    void Load(ArchiveReader& ar) override;

    std::string GetTreePath(std::string suffix) const override;
    bool CheckNameLimits(std::string prefix, std::vector<std::string>& messages) const override;
    std::int64_t GetSectorCount() const override;
    void SetParent(CDirInfo* parent) override;
    std::int64_t GetSize(bool recursive) override;
    bool HasSubfolders() override;
    bool Refresh(bool recursive, RefreshContext& context) override;
    bool HasChildren() const override { return !m_children.empty(); }
    bool HasExclusions(bool recursive) const override;
    bool HasExplicit(bool recursive) const override;
    void RemoveAllChildren() override;
    CFileInfo* FindChild(std::string_view name) const override;
    bool IsExcluded(std::string_view name) const override;
    bool IsFolder() const override { return true; }

    void AddExclusion(const std::string& name);
    // Appends an item the folder then owns.
    CFileInfo* AddChild(std::unique_ptr<CFileInfo> child);

    std::vector<std::unique_ptr<CFileInfo>> m_children;
    std::vector<std::string> m_excluded;
    bool m_bScanned = false;
    std::int32_t m_nPathTableNo = -1;

protected:
    // Child list as stored: the written children first (their list order),
    // the others appended behind them afterwards.
    void StoreChildren(ArchiveWriter& ar, bool all);
    void LoadChildren(ArchiveReader& ar);
    void StoreExclusions(ArchiveWriter& ar) const;
    void LoadExclusions(ArchiveReader& ar);
};

class CRootInfo final : public CDirInfo {
public:
    CRootInfo();
    std::string_view class_name() const override { return "CRootInfo"; }
    // The root body: item part and every child. Used embedded, never as an object.
    void Store(ArchiveWriter& ar) override;
    void Load(ArchiveReader& ar) override;
    bool IsRoot() const override { return true; }

    // The data track (the first child when there is one), or null.
    class CDataInfo* DataTrack() const;
};

class CDataInfo final : public CDirInfo {
public:
    CDataInfo();
    std::string_view class_name() const override { return "CDataInfo"; }
    void Store(ArchiveWriter& ar) override;
    void Load(ArchiveReader& ar) override;
    std::string GetTreePath(std::string suffix) const override { return "/" + suffix; }
    std::int64_t GetSize(bool recursive) override;
    bool IsDataTrack() const override { return true; }
};

class CAudioInfo final : public CFileInfo {
public:
    CAudioInfo();
    std::string_view class_name() const override { return "CAudioInfo"; }
    void Store(ArchiveWriter& ar) override;
    void Load(ArchiveReader& ar) override;
    void SetTitle(const std::string& name) override;
    bool IsAudioTrack() const override { return true; }
    // The track comes from its cached wave file, when there is one, else
    // keeps the size the editor gave it.
    bool Refresh(bool recursive, RefreshContext& context) override;

    std::string m_strDiscToc;
    std::string m_strCacheFile;
    bool m_bCached = false;
    std::array<std::uint8_t, kTrackTableBytes> m_trackTable{};
    std::uint16_t m_nDiscType = 0;
    std::uint16_t m_nDiscTracks = 0;
    std::int32_t m_nTrackIndex = -1;
    std::array<std::uint8_t, kDiscSummaryBytes> m_discSummary{};
};

// Creates an item by its stored class name; null for a name no archive may hold.
std::unique_ptr<CFileInfo> create_item(std::string_view class_name);

// Names compared as the editor compares them: ASCII letters without regard to case.
bool same_name(std::string_view a, std::string_view b);

// Characters (code points) of UTF-8 text.
std::size_t character_count(std::string_view utf8);

}  // namespace qpx::compilation
