/*
 * Supplies the iSCSI target's CHAP user and secret when the service values give none.
 * with_owner_credentials calls owner_iscsi_credentials, which reads the file in the data folder
 * through read_iscsi_credentials. Only when that file does not exist does it make a random secret
 * with random_secret and store it with write_credentials. read_iscsi_credentials checks the file's
 * kind, owner, mode and size on the opened descriptor before reading. parse then accepts exactly
 * one user= line and one secret= line, and any other failure is thrown rather than the file being
 * replaced.
 */
#include "iscsi_credentials.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "client/unique_fd.h"
#include "machine/machine_root.h"

namespace qpx::host {
namespace {

namespace fs = std::filesystem;

// parse refuses a secret= value shorter than this, counted in bytes.
constexpr std::size_t kMinSecretBytes = 12;
// Checked against the fstat size before the read buffer is sized, so a large file is refused
// without being read.
constexpr std::size_t kMaxFileBytes = 4096;
// 12 random bytes make 16 characters: 96 bits, and within the 12 to 16
// characters that some initiators accept as a secret.
constexpr std::size_t kSecretRandomBytes = 12;

std::string errno_text(int error) { return std::strerror(error); }

// Letters, digits, '-' and '_': safe in an iscsi:// address and in a shell word.
std::string random_secret() {
    // getrandom may fill fewer bytes than asked, so the loop continues until all 12 are set. EINTR
    // retries, and any other failure throws, so a partly filled secret is never returned.
    std::array<unsigned char, kSecretRandomBytes> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes for the iSCSI CHAP secret: " + errno_text(errno));
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string secret;
    // Each 3 bytes give 24 bits, cut into four 6-bit indexes from the top. For example, 0x00 0x10
    // 0x83 gives indexes 0, 1, 2, 3, that is "ABCD". Twelve bytes make 4 groups and 16 characters,
    // and because the size is a multiple of 3, i + 2 stays in range.
    for (std::size_t i = 0; i < random.size(); i += 3) {
        const std::uint32_t group = std::uint32_t(random[i]) << 16 | std::uint32_t(random[i + 1]) << 8 | random[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) secret.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    return secret;
}

// Tabs and carriage returns count as control characters too; bytes above 0x7F pass.
bool has_control_character(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

std::optional<iscsi::ChapCredentials> parse(const std::string& text, const fs::path& path, std::string& error) {
    iscsi::ChapCredentials credentials;
    bool have_user = false, have_secret = false;
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        // A last line without a line end is still read.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = path.string() + " line " + std::to_string(number);
        // rfind with position 0 only tests whether the line begins with the prefix.
        if (line.rfind("user=", 0) == 0 && !have_user) {
            credentials.user = line.substr(5);
            have_user = true;
        } else if (line.rfind("secret=", 0) == 0 && !have_secret) {
            credentials.secret = line.substr(7);
            have_secret = true;
        } else {
            error = where + " is neither the one user= nor the one secret= line";
            return std::nullopt;
        }
    }
    // An empty value or one with control characters is refused as if the line were absent.
    if (!have_user || credentials.user.empty() || has_control_character(credentials.user)) {
        error = path.string() + " names no CHAP user (a line user=NAME)";
        return std::nullopt;
    }
    // size() counts bytes, so a multibyte character counts more than once toward the minimum.
    if (!have_secret || credentials.secret.size() < kMinSecretBytes || has_control_character(credentials.secret)) {
        error = path.string() + " holds no CHAP secret of " + std::to_string(kMinSecretBytes) +
                " characters or more (a line secret=SECRET)";
        return std::nullopt;
    }
    return credentials;
}

// Writes the file whole and private: a temporary file beside it, made
// 0600 by its creator and never through a link, then renamed into place.
void write_credentials(const fs::path& path, const iscsi::ChapCredentials& credentials) {
    // The temporary lies beside the target, so rename stays on one file system and replaces the
    // file in one step. Readers see either the old contents or the whole new ones.
    const fs::path temp = path.string() + ".tmp";
    const std::string text = "user=" + credentials.user + "\nsecret=" + credentials.secret + "\n";
    // A temporary file of an earlier start that did not finish.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove " + temp.string() + ": " + errno_text(errno));
    // O_EXCL after the unlink means this call created the file, with mode 0600, itself. O_NOFOLLOW
    // refuses a link placed at the temporary name.
    const devices::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw std::runtime_error("cannot create " + temp.string() + ": " + errno_text(errno));
    // Removes the partly written temporary before throwing, so it does not remain beside the file.
    const auto fail = [&temp](int error) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + temp.string() + ": " + errno_text(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 would loop forever, so it is reported as EIO.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // The contents reach the disk before the name is switched to them.
    if (::fsync(fd.get()) != 0) fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + errno_text(error));
    }
    // The new name itself reaches the disk.
    const devices::UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or sync the folder is ignored: the file is already in place.
    if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace

fs::path iscsi_credentials_path() { return machine::data_dir() / "iscsi-chap"; }

std::optional<iscsi::ChapCredentials> read_iscsi_credentials(const fs::path& path, std::string& error,
                                                             bool* missing) {
    // Reset first, so a caller sees true only when this open fails with ENOENT.
    if (missing) *missing = false;
    // O_NONBLOCK: a FIFO put in its place must not hold the start.
    const devices::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT && missing) *missing = true;
        // With O_NOFOLLOW, ELOOP means the final component is a symbolic link, which is reported
        // apart from other open errors.
        error = errno == ELOOP ? path.string() + " is a symbolic link, not the credentials file"
                               : "cannot open " + path.string() + ": " + errno_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Every check uses the opened descriptor, so it describes the file that will be read, not what
    // the name points at later.
    if (::fstat(fd.get(), &st) != 0) {
        error = "cannot examine " + path.string() + ": " + errno_text(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path.string() + " is not a regular file";
        return std::nullopt;
    }
    // The owner must be the effective user running the host.
    if (st.st_uid != ::geteuid()) {
        error = path.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to this one (" +
                std::to_string(::geteuid()) + ")";
        return std::nullopt;
    }
    // Any group or other bit refuses the file, even execute. For example, 0640 fails while 0600
    // and 0400 pass; the file is left as it is.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = path.string() + " can be used by other users (mode " + mode +
                "): its secret may be known; remove the file to have a new one made, or chmod 600 it";
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
        error = path.string() + " is larger than a credentials file";
        return std::nullopt;
    }
    // The buffer is sized from fstat, and the loop stops at end of file. resize drops any unread
    // tail, so a file that shrank meanwhile is parsed as it now is.
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path.string() + ": " + errno_text(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return parse(text, path, error);
}

// Any failure other than a missing file throws read's reason and leaves the file untouched. Only a
// missing file leads to a new kDefaultChapUser entry with a random secret, which is written before
// it is returned.
iscsi::ChapCredentials owner_iscsi_credentials() {
    const fs::path path = iscsi_credentials_path();
    std::string error;
    bool missing = false;
    if (auto credentials = read_iscsi_credentials(path, error, &missing)) return *credentials;
    if (!missing) throw std::runtime_error(error);
    const iscsi::ChapCredentials made{kDefaultChapUser, random_secret()};
    write_credentials(path, made);
    return made;
}

IscsiSettings with_owner_credentials(IscsiSettings settings) {
    // Both values are filled only when both are empty. A setting that names just one of them is
    // passed on unchanged.
    if (settings.chap_user.empty() && settings.chap_secret.empty()) {
        const iscsi::ChapCredentials owner = owner_iscsi_credentials();
        settings.chap_user = owner.user;
        settings.chap_secret = owner.secret;
    }
    return settings;
}

}  // namespace qpx::host
