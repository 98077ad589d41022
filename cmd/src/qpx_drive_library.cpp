/*
 * Adapts the qpxdrv C calls to the DriveLibrary interface the interpreter uses. Most methods pass
 * their arguments straight through and turn the library's integer codes into booleans, enums or
 * optional strings. Texts of unknown length go through read_text, which retries with larger
 * buffers. read_header reads the file itself when the library refuses a header, so callers can
 * name the foreign signature.
 */
#include <array>
#include <vector>

#include "drive_library.h"
#include "qpx/container/file_io.h"
#include "qpxdrv.h"

namespace qpx::cmd {
namespace {

// Reads a text through one of the library's buffer calls, growing the
// buffer while the library answers "too small".
template <typename Read>
std::optional<std::string> read_text(Read read) {
    // Tries 2048, 8192, 32768, 131072 and 524288 bytes. The next size, 2097152, passes 1 << 20, so
    // a text that is still too small after five calls gives nullopt.
    for (std::uint32_t size = 2048; size <= (1u << 20); size *= 4) {
        std::vector<char> buf(size);
        int r = read(buf.data(), size);
        // Code 0 means the text fit; it is taken up to its first NUL.
        if (r == 0) return std::string(buf.data());
        // Any code other than 0 or 1 is a failure that a larger buffer would not change.
        if (r != 1) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

int QpxDriveLibrary::number_of_units() { return QPXGetNumberOfUnits(); }

std::string QpxDriveLibrary::drive_letters() {
    char buf[64] = {};
    // -1 means the letters could not be read, and the caller gets an empty string.
    if (QPXGetDriveLetters(buf, 0) == -1) return {};
    return buf;
}

int QpxDriveLibrary::drive_unit(char letter) { return QPXGetDriveUnit(letter); }

std::optional<std::string> QpxDriveLibrary::container_files() {
    return read_text([](char* b, std::uint32_t n) { return QPXGetContainerFiles(b, n); });
}

bool QpxDriveLibrary::set_container_files(const std::string& list) {
    return QPXSetContainerFiles(list.c_str()) == 0;
}

InsertResult QpxDriveLibrary::insert(int drive, const std::string& path) {
    // Every code without its own case here counts as refused.
    switch (QPXInsertContainer(drive, path.c_str())) {
        case QPX_INSERTED: return InsertResult::inserted;
        case QPX_INSERT_PENDING: return InsertResult::pending;
        case QPX_INSERT_NOT_CONTAINER: return InsertResult::not_container;
        case QPX_INSERT_NO_HOST: return InsertResult::no_host;
        case QPX_INSERT_HOST_TIMEOUT: return InsertResult::host_timeout;
        case QPX_INSERT_CANNOT_OPEN: return InsertResult::cannot_open;
        case QPX_INSERT_DAMAGED: return InsertResult::damaged;
        default: return InsertResult::refused;
    }
}

// The library reports a successful eject as nonzero, unlike the set calls here, which treat 0 as
// success.
bool QpxDriveLibrary::eject(int drive) { return QPXEject(drive) != 0; }

int QpxDriveLibrary::number_of_containers() { return QPXGetNumberOfContainers(); }

std::optional<std::string> QpxDriveLibrary::container_record(int n) {
    return read_text([n](char* b, std::uint32_t size) { return QPXGetContainerIndex(n, b, size); });
}

bool QpxDriveLibrary::set_container_record(int n, const std::string& record) {
    return QPXSetContainerIndex(n, record.c_str()) == 0;
}

int QpxDriveLibrary::add_container(const std::string& record) { return QPXAddContainer(record.c_str()); }

int QpxDriveLibrary::find_container(const std::string& path) { return QPXGetContainerIndexNumber(path.c_str()); }

HeaderRead QpxDriveLibrary::read_header(const std::string& path) {
    HeaderRead result;
    std::string header(QPX_CONTAINER_HEADER_SIZE, '\0');
    if (QPXReadContainerHeader(path.c_str(), header.data())) {
        result.status = HeaderRead::Status::ok;
        result.header = std::move(header);
        return result;
    }
    // The library refuses foreign signatures; read the bytes to say which
    // (only from a regular file: a FIFO would never answer).
    std::error_code ec;
    const container::FileHandle file = container::open_for_reading(path, ec);
    // A file that cannot be opened leaves the result with its default status and no signature.
    if (!file.is_open()) return result;
    std::array<std::uint8_t, QPX_CONTAINER_HEADER_SIZE> bytes{};
    // Only a full header is examined; a shorter file also keeps the default status.
    if (container::pread_full(file.get(), bytes, 0, ec) == bytes.size()) {
        header.assign(bytes.begin(), bytes.end());
        constexpr std::size_t kSignatureOffset = 140, kSignatureSize = 12;
        std::string sig = header.substr(kSignatureOffset, kSignatureSize);
        // The 12 signature bytes are cut at the first NUL, so "QIM V1.0" followed by four NULs
        // becomes "QIM V1.0".
        result.signature = sig.substr(0, sig.find('\0'));
        result.status = HeaderRead::Status::bad_signature;
    }
    return result;
}

}  // namespace qpx::cmd
