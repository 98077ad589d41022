/*
 * Checks a disc image and the files it names before libcdio opens them. check_image_files opens
 * the image through files::open_regular_file, which turns away anything but a regular file, and by
 * kind passes an NRG image's tail to nrg_structure_fault or reads a cue sheet or cdrdao table as
 * text and checks each file it names. A cue sheet is also checked against the size of its track
 * file. The first problem found is returned as "IMAGE: reason".
 */
#include "discs/image_files_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "discs/cue_sheet_check.h"
#include "discs/nrg_structure.h"
#include "client/unique_fd.h"
#include "files/safe_open.h"

namespace qpx::cdrom {
namespace fs = std::filesystem;
namespace {

std::string open_failure(const std::error_code& ec) {
    if (ec == files::OpenError::not_regular_file) return "not a regular file";
    if (ec == std::errc::no_such_file_or_directory) return "no such file";
    return ec.message();
}

// Opens a file libcdio would open; -1 with the reason when it must not.
int open_checked(const fs::path& path, std::string& why) {
    std::error_code ec;
    const int fd = files::open_regular_file(path, ec);
    if (fd < 0) why = open_failure(ec);
    return fd;
}

bool file_size(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Reads `length` bytes from `offset`; false on a short read or an error.
bool read_at(int fd, std::uint64_t offset, std::vector<std::uint8_t>& out, std::size_t length) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        // pread at offset + done leaves the descriptor's position alone; a read interrupted by a
        // signal is retried, and a read of zero bytes means the file ended early.
        const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_text(int fd, std::uint64_t size, std::string& text) {
    std::vector<std::uint8_t> bytes;
    // The size comes from fstat, so a file that shrank since then fails here instead of giving
    // short text.
    if (!read_at(fd, 0, bytes, static_cast<std::size_t>(size))) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// A file named inside an image, relative to the image's folder.
fs::path named_file(const fs::path& image, const std::string& name) {
    const fs::path p(name);
    return p.is_absolute() ? p : image.parent_path() / p;
}

std::string check_named_file(const fs::path& path, const char* what) {
    std::string why;
    const devices::UniqueFd f(open_checked(path, why));
    if (f.get() < 0) return std::string(what) + " " + path.string() + " cannot be read: " + why;
    return {};
}

std::string check_cue(const fs::path& cue, const std::string& text) {
    // The CD-TEXT files are checked before the track file; each name is taken from the image's
    // folder unless it is absolute.
    for (const std::string& name : cue_sheet_text_files(text))
        if (std::string why = check_named_file(named_file(cue, name), "the CD-TEXT file"); !why.empty()) return why;
    // The track file is not taken from the sheet's FILE line but derived from the sheet's own
    // name, and its size is what cue_sheet_fault compares the sheet with.
    const fs::path bin = cue_track_file(cue);
    std::string why;
    const devices::UniqueFd f(open_checked(bin, why));
    if (f.get() < 0) return "the track file " + bin.string() + " cannot be read: " + why;
    std::uint64_t size = 0;
    if (!file_size(f.get(), size)) return "the track file " + bin.string() + " cannot be read";
    if (auto fault = cue_sheet_fault(text, size)) return *fault;
    return {};
}

// The files a cdrdao table names: FILE, AUDIOFILE and DATAFILE "name" ...
std::string check_toc(const fs::path& toc, const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        const std::size_t word = line.find_first_not_of(" \t\r");
        if (word == std::string_view::npos) continue;
        const std::string_view rest = line.substr(word);
        if (!rest.starts_with("FILE") && !rest.starts_with("AUDIOFILE") && !rest.starts_with("DATAFILE")) continue;
        const std::size_t open = rest.find('"');
        // A line with no quoted name, or with an empty pair of quotes, is skipped; AUDIOFILE
        // "a.wav" 0 names a.wav.
        const std::size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
        if (close == std::string_view::npos || close == open + 1) continue;
        const std::string name(rest.substr(open + 1, close - open - 1));
        if (std::string why = check_named_file(named_file(toc, name), "the track file"); !why.empty()) return why;
    }
    return {};
}

std::string check_nrg(int fd, std::uint64_t size) {
    // Only the last kNrgTailSize bytes are read, or the whole file when it is smaller, so size -
    // tail_size never goes below zero.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kNrgTailSize));
    std::vector<std::uint8_t> tail;
    if (!read_at(fd, size - tail_size, tail, tail_size)) return "the image cannot be read";
    if (auto fault = nrg_structure_fault(tail, size)) return *fault;
    return {};
}

}  // namespace

fs::path cue_track_file(const fs::path& cue) {
    std::string name = cue.string();
    // Example: "disc.cue" gives "disc.bin" and "DISC.CUE" gives "DISC.BIN"; the last three
    // characters are replaced whatever they are, so "disc.Cue" gives "disc.bin", and a name of
    // three characters or fewer is returned unchanged.
    if (name.size() > 3) {
        const bool upper = name.compare(name.size() - 3, 3, "CUE") == 0;
        name.replace(name.size() - 3, 3, upper ? "BIN" : "bin");
    }
    return name;
}

bool check_image_files(const fs::path& image, ImageKind kind, std::string& error) {
    std::error_code ec;
    const devices::UniqueFd f(files::open_regular_file(image, ec));
    if (f.get() < 0) {
        // A missing image reads "no such image file" rather than open_failure's "no such file".
        error = image.string() + ": " + (ec == std::errc::no_such_file_or_directory ? "no such image file"
                                                                                   : open_failure(ec));
        return false;
    }
    std::uint64_t size = 0;
    if (!file_size(f.get(), size)) {
        error = image.string() + ": the image cannot be read";
        return false;
    }
    std::string why;
    if (kind == ImageKind::Nrg) {
        why = check_nrg(f.get(), size);
    } else {
        std::string text;
        // Text images are refused above kMaxCueSheetSize before any of them is read; an NRG image
        // has no such cap here because only its tail is read.
        if (size > kMaxCueSheetSize) why = "larger than any image description (over 1 MiB)";
        else if (!read_text(f.get(), size, text)) why = "the image cannot be read";
        else why = kind == ImageKind::CueSheet ? check_cue(image, text) : check_toc(image, text);
    }
    if (why.empty()) return true;
    error = image.string() + ": " + why;
    return false;
}

}  // namespace qpx::cdrom
