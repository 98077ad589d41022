/*
 * Reads and writes the object archive the compilation items are stored in: little-endian integers,
 * length-prefixed strings and counts, and objects written as tags. ArchiveWriter gives each class
 * name and each object an index from one shared counter the first time it writes it, then lets the
 * item store its own body, which recurses through write_object for the children. ArchiveReader
 * mirrors that order with its entry table, creates each item through create_item and calls its
 * Load, and refuses any reference to an earlier object, since every item of a tree appears once.
 * Every read checks the bytes left first and throws ArchiveError with the offset where reading
 * stood.
 */
#include "qpx/compilation/archive.h"

#include <algorithm>

#include "bytes/byte_order.h"
#include "qpx/compilation/items.h"

namespace qpx::compilation {

namespace {

// Accepts only well-formed UTF-8: the lead byte gives a length of 1 to 4, each following byte must
// be a continuation byte, and overlong forms, surrogates and code points above 10FFFF are refused.
// For example, C0 80 decodes to 0 with length 2 and fails as overlong.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a stray
        // continuation byte or a byte from F8 up gives 0 and fails.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

// The offset is kept both in the message and in the object, so a caller can report where reading
// stopped.
ArchiveError::ArchiveError(std::size_t offset, const std::string& what)
    : std::runtime_error("unreadable compilation at byte " + std::to_string(offset) + ": " + what), offset_(offset) {}

// ---- writing ---------------------------------------------------------------

void ArchiveWriter::write_u16(std::uint16_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 2);
    bytes::store_le16(bytes_, at, v);
}

void ArchiveWriter::write_u32(std::uint32_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    bytes::store_le32(bytes_, at, v);
}

// The length prefix grows with the text: under 255 bytes it is one byte; below 0xFFFE it is 0xFF
// and a 16-bit length; above that it is 0xFF, 0xFFFF and a 32-bit length. 0xFFFE is never written
// as a length because read_string takes it to mean a wide-character string. A 300-byte text starts
// FF 2C 01.
void ArchiveWriter::write_string(std::string_view text) {
    const std::size_t n = text.size();
    if (n < 0xFF) {
        bytes_.push_back(static_cast<std::uint8_t>(n));
    } else {
        bytes_.push_back(0xFF);
        if (n < 0xFFFE) {
            write_u16(static_cast<std::uint16_t>(n));
        } else {
            write_u16(0xFFFF);
            write_u32(static_cast<std::uint32_t>(n));
        }
    }
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

// Counts below 0xFFFF take one 16-bit word; larger ones write 0xFFFF as an escape, then 32 bits,
// which read_count undoes.
void ArchiveWriter::write_count(std::size_t count) {
    if (count < 0xFFFF) {
        write_u16(static_cast<std::uint16_t>(count));
    } else {
        write_u16(0xFFFF);
        write_u32(static_cast<std::uint32_t>(count));
    }
}

void ArchiveWriter::write_raw(std::span<const std::uint8_t> raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }

// A small index goes into one 16-bit word with kClassTag or-ed in for a class; from kBigObjectTag
// on, that tag is written and a 32-bit word follows, carrying kBigClassTag for a class.
void ArchiveWriter::write_index_tag(std::uint32_t index, bool is_class) {
    if (index < kBigObjectTag) {
        write_u16(static_cast<std::uint16_t>(is_class ? (kClassTag | index) : index));
    } else {
        write_u16(kBigObjectTag);
        write_u32(is_class ? (kBigClassTag | index) : index);
    }
}

// The class record comes before the object's own index. The object takes the next index before
// Store runs, so its children number after it. This is the same order in which read_object appends
// entries, which lets the indices on both sides match.
void ArchiveWriter::write_object(CFileInfo* item) {
    if (!item) {
        write_u16(kNullTag);
        return;
    }
    // A second write of the same item emits only its index, which read_object refuses as a
    // repeated item.
    if (auto known = objects_.find(item); known != objects_.end()) {
        write_index_tag(known->second, false);
        return;
    }
    const std::string_view name = item->class_name();
    if (auto cls = classes_.find(name); cls != classes_.end()) {
        write_index_tag(cls->second, true);
    } else {
        write_u16(kNewClassTag);
        write_u16(kSchema);
        write_u16(static_cast<std::uint16_t>(name.size()));
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        classes_.emplace(std::string(name), next_index_++);
    }
    objects_.emplace(item, next_index_++);
    item->Store(*this);
}

// ---- reading ---------------------------------------------------------------

ArchiveReader::ArchiveReader(std::span<const std::uint8_t> bytes, std::size_t offset) : bytes_(bytes), at_(offset) {
    // An offset equal to the size is accepted here; the first read then fails.
    if (offset > bytes.size()) fail("the stored tree begins beyond the end of the data");
}

void ArchiveReader::fail(const std::string& what) const { throw ArchiveError(at_, what); }

// Compares n with the bytes left instead of adding n to the position, so no sum is formed that
// could overflow.
void ArchiveReader::need(std::size_t n) const {
    if (n > remaining()) fail("the data end early (" + std::to_string(n) + " bytes needed, " +
                              std::to_string(remaining()) + " left)");
}

std::uint16_t ArchiveReader::read_u16() {
    need(2);
    const std::uint16_t v = bytes::load_le16(bytes_, at_);
    at_ += 2;
    return v;
}

std::uint32_t ArchiveReader::read_u32() {
    need(4);
    const std::uint32_t v = bytes::load_le32(bytes_, at_);
    at_ += 4;
    return v;
}

// An 0xFFFE length after the 0xFF marker is refused. The text is checked as UTF-8 before the
// position moves, so the error offset points at the start of the text.
std::string ArchiveReader::read_string() {
    need(1);
    std::size_t n = bytes_[at_++];
    if (n == 0xFF) {
        n = read_u16();
        if (n == 0xFFFE) fail("a wide-character string, which this format does not store");
        if (n == 0xFFFF) n = read_u32();
    }
    need(n);
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    if (!valid_utf8(text)) fail("a string that is not UTF-8");
    at_ += n;
    return text;
}

// min_element_bytes rejects counts the rest of the data cannot hold before any loop or reserve
// uses them. For example, a count of 1000 with a minimum of 2 and 100 bytes left fails because
// 1000 > 50. A minimum of 0 skips the check.
std::size_t ArchiveReader::read_count(std::size_t min_element_bytes) {
    std::size_t n = read_u16();
    if (n == 0xFFFF) n = read_u32();
    if (min_element_bytes != 0 && n > remaining() / min_element_bytes)
        fail("a count of " + std::to_string(n) + " entries that the " + std::to_string(remaining()) +
             " bytes left cannot hold");
    return n;
}

void ArchiveReader::read_raw(std::span<std::uint8_t> out) {
    need(out.size());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
}

// Bounds the recursion of nested folder bodies; each call is paired with leave_folder in
// LoadChildren.
void ArchiveReader::enter_folder() {
    if (++depth_ > kMaxNesting) fail("folders nested deeper than " + std::to_string(kMaxNesting) + " levels");
}

// Only an earlier entry that holds a class name may be named; index 0 is never valid.
std::string_view ArchiveReader::class_of_index(std::uint32_t index) {
    if (index == 0 || index >= entries_.size() || entries_[index].slot != Slot::class_name)
        fail("a reference to class " + std::to_string(index) + ", which is not defined before it");
    return entries_[index].class_name;
}

std::unique_ptr<CFileInfo> ArchiveReader::read_object() {
    const std::size_t tag_at = at_;
    const std::uint16_t tag = read_u16();
    if (tag == kNullTag) return nullptr;

    std::string class_name;
    if (tag == kNewClassTag) {
        const std::uint16_t schema = read_u16();
        const std::uint16_t length = read_u16();
        need(length);
        class_name.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length;
        // The name is read before the schema is checked so the message can name the class. A name
        // create_item does not know, CRootInfo included, is refused before it enters the table.
        if (schema != kSchema)
            fail("class " + class_name + " of schema " + std::to_string(schema) + " (only schema 1 is known)");
        if (!create_item(class_name)) fail("the unknown class '" + class_name + "'");
        entries_.push_back({Slot::class_name, class_name});
    } else {
        std::uint32_t index = tag;
        bool is_class = (tag & kClassTag) != 0;
        if (tag == kBigObjectTag) {
            index = read_u32();
            is_class = (index & kBigClassTag) != 0;
            index &= ~kBigClassTag;
        } else {
            index &= ~std::uint32_t{kClassTag};
        }
        // A plain object reference always fails. The position is moved back to the tag so the
        // error offset names the tag. The message tells apart an item that is still loading (a
        // cycle) from one already finished.
        if (!is_class) {
            // Every item of a tree is stored once: a second reference to one
            // would make a cycle (to an item still being read) or a shared child.
            if (index == 0 || index >= entries_.size() || entries_[index].slot == Slot::class_name) {
                at_ = tag_at;
                fail("a reference to object " + std::to_string(index) + ", which is not defined before it");
            }
            at_ = tag_at;
            fail(entries_[index].slot == Slot::object_loading
                     ? "a back-reference to item " + std::to_string(index) + " inside itself (a cycle)"
                     : "item " + std::to_string(index) + " referenced a second time");
        }
        class_name = std::string(class_of_index(index));
    }

    std::unique_ptr<CFileInfo> item = create_item(class_name);
    // The slot is reserved before Load, so objects nested inside take later indices, and its
    // object_loading state lets a reference from inside be reported as a cycle. If Load throws,
    // the item is discarded.
    const std::size_t slot = entries_.size();
    entries_.push_back({Slot::object_loading, {}});
    item->Load(*this);
    entries_[slot].slot = Slot::object_done;
    return item;
}

}  // namespace qpx::compilation
