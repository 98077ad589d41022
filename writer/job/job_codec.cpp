/*
 * Turns three kinds of job record into bytes and back: a wizard job, a pre-cache record and an
 * editor job, each opened by a six-byte magic compared without regard to case. Writer appends
 * little-endian integers, flags and zero-padded text fields. Reader takes the same fields back in
 * the same order and throws JobFileError as soon as the bytes run out, so each encode function and
 * its decode function must list their fields identically. An editor job embeds whole pre-cache
 * records, then a tree offset and the tree bytes. read_job_file picks the decoder by magic, and
 * write_job_file replaces the file through a synced temporary file and a rename.
 */
#include "job/job_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bytes/byte_order.h"
#include "machine/machine_root.h"

namespace qpx::writer {
namespace {

namespace fs = std::filesystem;
using bytes::load_le16;
using bytes::load_le32;
using bytes::store_le16;
using bytes::store_le32;

// These are the fixed widths of the layout. kSummarySize is the 1 + 1 + 4 bytes that summary()
// writes, and kWaveStored is the 18 fixed bytes of wave() plus kWaveExtraMax extra bytes: 18 + 64
// = 82.
constexpr std::size_t kMagicSize = 6;
constexpr std::size_t kTextField = 200;
constexpr std::size_t kTocField = 1024;
constexpr std::size_t kSummarySize = 6;
constexpr std::size_t kWaveStored = 82;
constexpr std::size_t kWaveExtraMax = 64;

// Only the last character tells the three kinds apart.
constexpr const char* kWizardMagic = "QPX3 1";
constexpr const char* kPreCacheMagic = "QPX3 2";
constexpr const char* kEditorMagic = "QPX3 3";

// Returns false when fewer than six bytes remain at `at`, so a short file never matches. Letters
// compare case-insensitively, so lower-case magics are accepted.
bool magic_is(std::span<const std::uint8_t> b, std::size_t at, const char* magic) {
    if (b.size() < at + kMagicSize) return false;
    for (std::size_t i = 0; i < kMagicSize; ++i)
        if (std::toupper(b[at + i]) != std::toupper(static_cast<unsigned char>(magic[i]))) return false;
    return true;
}

// The longest prefix of `text` of at most `max` bytes that ends on a
// character boundary.
std::string cut_utf8(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[n] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx), the cut
    // moves back so that a multibyte character is never split. For example, "aé" is 61 C3 A9; a
    // cut at 2 lands on A9 and backs up to 1, keeping "a".
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Builds one record in bytes. Every multibyte integer is stored little-endian, and grow() appends
// zeroed room that a store function then fills in place.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void raw(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { grow(2, [&](std::span<std::uint8_t> b) { store_le16(b, 0, v); }); }
    void i32(std::int32_t v) {
        grow(4, [&](std::span<std::uint8_t> b) { store_le32(b, 0, static_cast<std::uint32_t>(v)); });
    }
    // Flags are the ASCII digits '1' and '0'; Reader::flag counts only '1' as true.
    void flag(bool v) { u8(v ? '1' : '0'); }
    // Only the first byte is kept. An empty string becomes 0, which Reader::character turns back
    // into an empty string.
    void character(const std::string& s) { u8(s.empty() ? 0 : static_cast<std::uint8_t>(s[0])); }
    // A zero-padded field of `size` bytes holding at most size - 1 bytes of text.
    void text(const std::string& s, std::size_t size) {
        // The cut leaves at least one zero byte in the field, which is where Reader::text stops. A
        // 250-byte text in a 200-byte field keeps at most 199 bytes.
        const std::string cut = cut_utf8(s, size - 1);
        raw(cut);
        bytes.resize(bytes.size() + size - cut.size(), 0);
    }
    void track(const TrackRecord& r) {
        grow(container::kTrackNodeSize, [&](std::span<std::uint8_t> b) {
            container::serialize_track_node(r, b.first<container::kTrackNodeSize>());
        });
    }
    void summary(const DiscSummary& s) {
        u8(s.first_track);
        u8(s.last_track);
        // The lead-out is stored as a signed 32-bit value and Reader casts it back to unsigned, so
        // the bits are unchanged.
        i32(static_cast<std::int32_t>(s.lead_out));
    }
    void wave(const WaveFormat& w) {
        u16(w.format_tag);
        u16(w.channels);
        i32(static_cast<std::int32_t>(w.samples_per_second));
        i32(static_cast<std::int32_t>(w.average_bytes_per_second));
        u16(w.block_align);
        u16(w.bits_per_sample);
        u16(w.extra_size);
        // Reader::wave reads back exactly kWaveExtraMax bytes for this part.
        bytes.insert(bytes.end(), w.extra.begin(), w.extra.end());
    }
    void order(const TrackOrder& o) {
        i32(o.position);
        i32(o.selected);
    }

private:
    template <typename F>
    void grow(std::size_t n, F&& fill) {
        bytes.resize(bytes.size() + n);
        fill(std::span(bytes).last(n));
    }
};

// Walks one buffer from a start offset. Every field goes through take(), which checks the bounds
// before advancing, and what_ names the record in error messages.
class Reader {
public:
    Reader(std::span<const std::uint8_t> b, std::size_t at, const char* what) : b_(b), at_(at), what_(what) {}

    std::size_t position() const { return at_; }
    std::span<const std::uint8_t> take(std::size_t n) {
        // For a 100-byte file read at 98 for four bytes, the message says it ends at byte 100 and
        // its fields need 102.
        if (b_.size() < at_ + n)
            throw JobFileError(std::string("the ") + what_ + " is cut short: it ends at byte " +
                               std::to_string(b_.size()) + ", its fields need " + std::to_string(at_ + n));
        auto s = b_.subspan(at_, n);
        at_ += n;
        return s;
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return load_le16(take(2), 0); }
    std::int32_t i32() { return static_cast<std::int32_t>(load_le32(take(4), 0)); }
    bool flag() { return u8() == '1'; }
    std::string character() {
        const std::uint8_t c = u8();
        return c == 0 ? std::string() : std::string(1, static_cast<char>(c));
    }
    // The whole field is consumed wherever the text ends. Bytes after the first zero are ignored,
    // and a field without a zero yields all its bytes.
    std::string text(std::size_t size) {
        auto s = take(size);
        auto end = std::find(s.begin(), s.end(), std::uint8_t{0});
        return std::string(s.begin(), end);
    }
    TrackRecord track() { return container::parse_track_node(take(container::kTrackNodeSize).first<container::kTrackNodeSize>()); }
    DiscSummary summary() {
        DiscSummary s;
        s.first_track = u8();
        s.last_track = u8();
        s.lead_out = static_cast<std::uint32_t>(i32());
        return s;
    }
    WaveFormat wave() {
        WaveFormat w;
        w.format_tag = u16();
        w.channels = u16();
        w.samples_per_second = static_cast<std::uint32_t>(i32());
        w.average_bytes_per_second = static_cast<std::uint32_t>(i32());
        w.block_align = u16();
        w.bits_per_sample = u16();
        w.extra_size = u16();
        auto extra = take(kWaveExtraMax);
        std::copy(extra.begin(), extra.end(), w.extra.begin());
        return w;
    }
    TrackOrder order() {
        TrackOrder o;
        o.position = i32();
        o.selected = i32();
        return o;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t at_;
    const char* what_;
};

// Tells a file too short to hold the magic apart from one that has a different magic.
void check_magic(std::span<const std::uint8_t> b, std::size_t at, const char* magic, const char* what) {
    if (b.size() < at + kMagicSize) throw JobFileError(std::string("the ") + what + " is cut short before its magic");
    if (!magic_is(b, at, magic))
        throw JobFileError(std::string("the ") + what + " does not begin with \"" + magic + "\"");
}

// Refuses a count above kJobTrackCount before any loop uses it to index the fixed track arrays.
std::uint16_t track_count(Reader& in, const char* what) {
    const std::uint16_t n = in.u16();
    if (n > kJobTrackCount)
        throw JobFileError(std::string("the ") + what + " names " + std::to_string(n) +
                           " tracks, more than the 70 a disc can hold");
    return n;
}

// Rejects negative counts and more tracks of a kind than max_tracks. The wizard passes its own
// track count, so its data or audio tracks cannot outnumber the tracks it lists.
void check_counts(std::int32_t sectors, std::int32_t tracks, const char* name, std::size_t max_tracks,
                  const char* what) {
    if (sectors < 0 || tracks < 0 || static_cast<std::size_t>(tracks) > max_tracks)
        throw JobFileError(std::string("the ") + what + "'s " + name + " counts are out of range (" +
                           std::to_string(tracks) + " tracks, " + std::to_string(sectors) + " sectors)");
}

}  // namespace

// Anything without the pre-cache or editor magic, even an empty buffer, counts as a wizard job;
// decode_wizard_job then rejects a wrong magic.
JobKind job_kind_of(std::span<const std::uint8_t> b) {
    if (magic_is(b, 0, kPreCacheMagic)) return JobKind::pre_cache;
    if (magic_is(b, 0, kEditorMagic)) return JobKind::editor;
    return JobKind::wizard;
}

// The field order here must match decode_wizard_job exactly.
std::vector<std::uint8_t> encode_wizard_job(const CBuildInfo& j) {
    Writer out;
    out.raw(kWizardMagic);
    for (bool f : {j.m_bCreateFolder, j.m_bHasAudio, j.m_bHasData, j.m_bCopyAudio, j.m_bCopyData,
                   j.m_bIgnoreDefects, j.m_bAnalog, j.m_bCacheAudio})
        out.flag(f);
    for (std::int32_t v : {j.m_nDataSectors, j.m_nDataTracks, j.m_nAudioSectors, j.m_nAudioTracks,
                           j.m_nTotalSectors, j.m_nCompression})
        out.i32(v);
    // The written count is clamped, so the loop below stays inside the track arrays and the
    // decoder's track_count accepts the file.
    const std::uint16_t tracks = std::min<std::uint16_t>(j.m_nTrackCount, kJobTrackCount);
    out.u16(tracks);
    out.u16(j.m_nDiscType);
    out.u16(j.m_nDataSectorSize);
    out.character(j.m_strSourceDrive);
    out.character(j.m_strDefaultDrive);
    out.text(j.m_strSourceName, kTextField);
    out.text(j.m_strContainerPath, kTextField);
    out.text(j.m_strDescription, kTextField);
    out.text(j.m_strStartApp, kTextField);
    out.text(j.m_strDiscToc, kTocField);
    out.u16(j.m_nHotkeyKey);
    out.u16(j.m_nHotkeyMods);
    out.summary(j.m_discSummary);
    out.wave(j.m_waveFormat);
    // Each track writes its order entry and then its node, interleaved.
    for (std::size_t i = 0; i < tracks; ++i) {
        out.order(j.m_trackOrder[i]);
        out.track(j.m_trackTable[i]);
    }
    return out.bytes;
}

// Reads the fields in encode order. Counts are validated only after all fields have been read, and
// bytes after the last track are ignored.
CBuildInfo decode_wizard_job(std::span<const std::uint8_t> b) {
    const char* what = "wizard job";
    check_magic(b, 0, kWizardMagic, what);
    Reader in(b, kMagicSize, what);
    CBuildInfo j;
    j.m_bCreateFolder = in.flag();
    j.m_bHasAudio = in.flag();
    j.m_bHasData = in.flag();
    j.m_bCopyAudio = in.flag();
    j.m_bCopyData = in.flag();
    j.m_bIgnoreDefects = in.flag();
    j.m_bAnalog = in.flag();
    j.m_bCacheAudio = in.flag();
    j.m_nDataSectors = in.i32();
    j.m_nDataTracks = in.i32();
    j.m_nAudioSectors = in.i32();
    j.m_nAudioTracks = in.i32();
    j.m_nTotalSectors = in.i32();
    j.m_nCompression = in.i32();
    j.m_nTrackCount = track_count(in, what);
    j.m_nDiscType = in.u16();
    j.m_nDataSectorSize = in.u16();
    j.m_strSourceDrive = in.character();
    j.m_strDefaultDrive = in.character();
    j.m_strSourceName = in.text(kTextField);
    j.m_strContainerPath = in.text(kTextField);
    j.m_strDescription = in.text(kTextField);
    j.m_strStartApp = in.text(kTextField);
    j.m_strDiscToc = in.text(kTocField);
    j.m_nHotkeyKey = in.u16();
    j.m_nHotkeyMods = in.u16();
    j.m_discSummary = in.summary();
    j.m_waveFormat = in.wave();
    for (std::size_t i = 0; i < j.m_nTrackCount; ++i) {
        j.m_trackOrder[i] = in.order();
        j.m_trackTable[i] = in.track();
    }
    check_counts(j.m_nDataSectors, j.m_nDataTracks, "data", j.m_nTrackCount, what);
    check_counts(j.m_nAudioSectors, j.m_nAudioTracks, "audio", j.m_nTrackCount, what);
    if (j.m_nTotalSectors < 0) throw JobFileError("the wizard job's total sector count is negative");
    return j;
}

// The record carries its own magic, so the same bytes can stand alone as a job file or sit inside
// an editor job.
std::vector<std::uint8_t> encode_pre_cache_record(const CBuildPreCache& r) {
    Writer out;
    out.raw(kPreCacheMagic);
    out.flag(r.m_bAnalog);
    out.flag(r.m_bCacheAudio);
    out.flag(r.m_bAllCached);
    out.i32(r.m_nAudioSectors);
    out.i32(r.m_nAudioTracks);
    const std::uint16_t tracks = std::min<std::uint16_t>(r.m_nTrackCount, kJobTrackCount);
    out.u16(tracks);
    out.u16(r.m_nDiscType);
    out.character(r.m_strSourceDrive);
    out.text(r.m_strDiscToc, kTocField);
    out.summary(r.m_discSummary);
    out.wave(r.m_waveFormat);
    out.text(r.m_strDiscName, kTextField);
    for (std::size_t i = 0; i < tracks; ++i) {
        out.order(r.m_trackOrder[i]);
        out.track(r.m_trackTable[i]);
    }
    return out.bytes;
}

// `at` is both input and output: reading starts there, and on success it moves just past the
// record, so records can be read back to back. On a throw it is left unchanged.
CBuildPreCache decode_pre_cache_record(std::span<const std::uint8_t> b, std::size_t& at) {
    const char* what = "pre-cache record";
    check_magic(b, at, kPreCacheMagic, what);
    Reader in(b, at + kMagicSize, what);
    CBuildPreCache r;
    r.m_bAnalog = in.flag();
    r.m_bCacheAudio = in.flag();
    r.m_bAllCached = in.flag();
    r.m_nAudioSectors = in.i32();
    r.m_nAudioTracks = in.i32();
    r.m_nTrackCount = track_count(in, what);
    r.m_nDiscType = in.u16();
    r.m_strSourceDrive = in.character();
    r.m_strDiscToc = in.text(kTocField);
    r.m_discSummary = in.summary();
    r.m_waveFormat = in.wave();
    r.m_strDiscName = in.text(kTextField);
    for (std::size_t i = 0; i < r.m_nTrackCount; ++i) {
        r.m_trackOrder[i] = in.order();
        r.m_trackTable[i] = in.track();
    }
    check_counts(r.m_nAudioSectors, r.m_nAudioTracks, "audio", r.m_nTrackCount, what);
    at = in.position();
    return r;
}

// Takes the job as non-const because it stores the computed tree offset back into it. Unlike the
// wizard job, booleans here are four-byte 0 or 1 values, and the full track table is written
// rather than a counted prefix.
std::vector<std::uint8_t> encode_editor_job(CBuildEditor& j) {
    Writer out;
    out.raw(kEditorMagic);
    out.flag(j.m_bAllCached);
    for (const std::string* s : {&j.m_strReserved, &j.m_strContainerPath, &j.m_strDescription,
                                 &j.m_strDefaultDrive, &j.m_strStartApp})
        out.text(*s, kTextField);
    out.u8(j.m_nCompression);
    for (bool f : {j.m_bCreateFolder, j.m_bCopyData, j.m_bCopyAudio, j.m_bAnalog, j.m_bCacheAudio})
        out.i32(f ? 1 : 0);
    out.u16(j.m_nDiscType);
    out.u16(j.m_nHotkeyKey);
    out.u16(j.m_nHotkeyMods);
    for (std::int32_t v : {j.m_nTotalSectors, j.m_nDataSectors, j.m_nDataTracks, j.m_nAudioSectors,
                           j.m_nAudioTracks, j.m_nReserved, j.m_nPlayFadePos, j.m_nWaveFadePos,
                           j.m_nAudioFadePos})
        out.i32(v);
    out.wave(j.m_waveFormat);
    for (const TrackRecord& r : j.m_trackTable) out.track(r);
    out.summary(j.m_discSummary);
    // The record count precedes the records, each encoded with its own magic.
    out.i32(static_cast<std::int32_t>(j.m_preCacheList.size()));
    for (const CBuildPreCache& r : j.m_preCacheList) {
        const auto record = encode_pre_cache_record(r);
        out.bytes.insert(out.bytes.end(), record.begin(), record.end());
    }
    // The offset counts its own four bytes, so it points at the first tree byte: after 5000
    // preceding bytes it is 5004.
    j.m_nTreeOffset = static_cast<std::int32_t>(out.bytes.size() + 4);
    out.i32(j.m_nTreeOffset);
    out.bytes.insert(out.bytes.end(), j.m_tree.begin(), j.m_tree.end());
    return out.bytes;
}

// Reads the fixed header, then the pre-cache records, then the tree offset, which must equal the
// position right after it.
CBuildEditor decode_editor_job(std::span<const std::uint8_t> b) {
    const char* what = "editor job";
    check_magic(b, 0, kEditorMagic, what);
    Reader in(b, kMagicSize, what);
    CBuildEditor j;
    j.m_bAllCached = in.flag();
    j.m_strReserved = in.text(kTextField);
    j.m_strContainerPath = in.text(kTextField);
    j.m_strDescription = in.text(kTextField);
    j.m_strDefaultDrive = in.text(kTextField);
    j.m_strStartApp = in.text(kTextField);
    j.m_nCompression = in.u8();
    j.m_bCreateFolder = in.i32() != 0;
    j.m_bCopyData = in.i32() != 0;
    j.m_bCopyAudio = in.i32() != 0;
    j.m_bAnalog = in.i32() != 0;
    j.m_bCacheAudio = in.i32() != 0;
    j.m_nDiscType = in.u16();
    j.m_nHotkeyKey = in.u16();
    j.m_nHotkeyMods = in.u16();
    j.m_nTotalSectors = in.i32();
    j.m_nDataSectors = in.i32();
    j.m_nDataTracks = in.i32();
    j.m_nAudioSectors = in.i32();
    j.m_nAudioTracks = in.i32();
    j.m_nReserved = in.i32();
    j.m_nPlayFadePos = in.i32();
    j.m_nWaveFadePos = in.i32();
    j.m_nAudioFadePos = in.i32();
    j.m_waveFormat = in.wave();
    // Every table entry is read, matching the encoder.
    for (TrackRecord& r : j.m_trackTable) r = in.track();
    j.m_discSummary = in.summary();
    const std::int32_t records = in.i32();
    // Every record takes at least its fixed part, so a count the rest of the
    // file cannot hold is refused before anything is read.
    const std::size_t room = b.size() - in.position();
    if (records < 0 || static_cast<std::size_t>(records) > room / kPreCacheRecordBaseSize)
        throw JobFileError("the editor job names " + std::to_string(records) +
                           " pre-cache records, more than the file holds");
    // Each decode_pre_cache_record call advances at past its record.
    std::size_t at = in.position();
    for (std::int32_t i = 0; i < records; ++i) j.m_preCacheList.push_back(decode_pre_cache_record(b, at));
    Reader tail(b, at, what);
    j.m_nTreeOffset = tail.i32();
    // Only the value the encoder writes is accepted: the tree must start right after the offset
    // field.
    if (j.m_nTreeOffset < 0 || static_cast<std::size_t>(j.m_nTreeOffset) != tail.position())
        throw JobFileError("the editor job's tree offset " + std::to_string(j.m_nTreeOffset) +
                           " does not point behind its header (byte " + std::to_string(tail.position()) + ")");
    // The rest of the file, possibly nothing, is the tree.
    j.m_tree.assign(b.begin() + j.m_nTreeOffset, b.end());
    // The editor job stores no track count, so its counts are checked against kJobTrackCount.
    check_counts(j.m_nDataSectors, j.m_nDataTracks, "data", kJobTrackCount, what);
    check_counts(j.m_nAudioSectors, j.m_nAudioTracks, "audio", kJobTrackCount, what);
    return j;
}

// Reads the whole file, then decodes it by its magic. A lone pre-cache record is read from offset
// 0, and any bytes after it are ignored.
Job read_job_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw JobFileError("cannot open the job file " + path.string() + ": " + std::strerror(errno));
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw JobFileError("cannot read the job file " + path.string());
    switch (job_kind_of(b)) {
        case JobKind::pre_cache: {
            std::size_t at = 0;
            return decode_pre_cache_record(b, at);
        }
        case JobKind::editor: return decode_editor_job(b);
        case JobKind::wizard: break;
    }
    return decode_wizard_job(b);
}

// The temporary file sits in the target's folder, hidden by a leading dot, so the final rename
// stays on one file system and replaces the old job file in one step.
void write_job_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw JobFileError("cannot create a job file in " + path.parent_path().string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    bool ok = true;
    // Retries after EINTR; a zero-byte write or any other error stops the loop with ok false.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // err later takes this value when ok is false, and takes errno from rename when only the
    // rename failed.
    const int saved = errno;
    // mkstemp creates the file with mode 0600, so it is widened to 0644. fsync runs before the
    // rename so the data is on disk before the new name makes it visible.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close always runs, even after a failure, and its own failure also fails the write.
    ok = (::close(fd) == 0) && ok;
    // On any failure the temporary file is removed and the old job file is left as it was.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = ok ? errno : saved;
        ::unlink(temp.c_str());
        throw JobFileError("cannot write the job file " + path.string() + ": " + std::strerror(err));
    }
}

// The job file is image.qpx in the machine's data folder.
fs::path job_file_path() { return machine::data_dir() / "image.qpx"; }

}  // namespace qpx::writer
