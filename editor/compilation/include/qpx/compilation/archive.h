// The object archive in which compilations are stored: little-endian
// numbers, length-prefixed UTF-8 strings, 16/32-bit counts and object
// references with class descriptions (new-class tag 0xFFFF, schema 1,
// class name), class back-references (0x8000 | index) and object
// back-references, all indices drawn from one running count that starts at 1.
//
// The reader refuses, with ArchiveError naming the offset, anything a
// writer of this format would not produce: truncation, counts or lengths
// beyond the bytes left, unknown classes, other schemas, references to
// indices not yet defined, an item referenced twice (which in a tree is
// either a cycle or a shared child) and nesting deeper than any path allows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qpx::compilation {

class CFileInfo;

inline constexpr std::uint16_t kSchema = 1;
inline constexpr std::uint16_t kNullTag = 0x0000;
inline constexpr std::uint16_t kNewClassTag = 0xFFFF;
inline constexpr std::uint16_t kClassTag = 0x8000;
inline constexpr std::uint16_t kBigObjectTag = 0x7FFF;
inline constexpr std::uint32_t kBigClassTag = 0x80000000u;
// Folders nest at most this deep in an archive (a 240-character path has
// fewer levels).
inline constexpr int kMaxNesting = 200;

class ArchiveError : public std::runtime_error {
public:
    ArchiveError(std::size_t offset, const std::string& what);
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

class ArchiveWriter {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

    void write_u16(std::uint16_t v);
    void write_u32(std::uint32_t v);
    void write_bool(bool v) { write_u32(v ? 1 : 0); }
    void write_time(std::int64_t t) { write_u32(static_cast<std::uint32_t>(t)); }
    void write_string(std::string_view text);
    void write_count(std::size_t count);
    void write_raw(std::span<const std::uint8_t> raw);
    // A reference to `item` (null allowed); its body follows when it is new.
    void write_object(CFileInfo* item);

private:
    void write_index_tag(std::uint32_t index, bool is_class);

    std::vector<std::uint8_t> bytes_;
    std::uint32_t next_index_ = 1;
    std::map<std::string, std::uint32_t, std::less<>> classes_;
    std::map<const CFileInfo*, std::uint32_t> objects_;
};

class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0);

    std::size_t offset() const { return at_; }
    std::size_t remaining() const { return bytes_.size() - at_; }
    [[noreturn]] void fail(const std::string& what) const;

    std::uint16_t read_u16();
    std::uint32_t read_u32();
    bool read_bool() { return read_u32() != 0; }
    std::int64_t read_time() { return read_u32(); }
    std::string read_string();
    // A count of elements each taking at least `min_element_bytes`; refused
    // when that many would not fit in the bytes left.
    std::size_t read_count(std::size_t min_element_bytes);
    void read_raw(std::span<std::uint8_t> out);
    // The item a reference names (created by class name and loaded), or null.
    std::unique_ptr<CFileInfo> read_object();

    // Folder nesting of the items being loaded (see kMaxNesting).
    void enter_folder();
    void leave_folder() { --depth_; }

private:
    enum class Slot { object_loading, object_done, class_name };
    struct Entry {
        Slot slot;
        std::string class_name;
    };
    std::string_view class_of_index(std::uint32_t index);
    void need(std::size_t n) const;

    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::vector<Entry> entries_{Entry{Slot::object_done, {}}};  // index 0: no object
    int depth_ = 0;
};

}  // namespace qpx::compilation
