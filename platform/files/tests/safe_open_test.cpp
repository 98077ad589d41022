/*
 * Tests the three open functions against real objects in a temporary folder. Regular files must
 * open with blocking reads and close-on-exec. A FIFO, /dev/null, a folder and a bound Unix socket
 * must each fail with not_regular_file without hanging, and a missing file keeps its errno. Names
 * given to open_regular_file_in must never reach outside the folder, and append opens must create
 * a 0600 file and add to it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "files/safe_open.h"
#include "support/temp_dir.h"

namespace qpx::files {
namespace {

class SafeOpen : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // A single read of at most 64 bytes, then close; a failed read (n = -1) gives an empty string.
    static std::string read_all(int fd) {
        std::string s(64, '\0');
        const ssize_t n = ::read(fd, s.data(), s.size());
        ::close(fd);
        s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return s;
    }
    qpx::testing::TempDir dir_;
};

TEST_F(SafeOpen, RegularFilesOpenAndReadBlocking) {
    const auto p = write("a.qim", "data");
    std::error_code ec;
    const int fd = open_regular_file(p, ec);
    ASSERT_GE(fd, 0) << ec.message();
    // The descriptor was opened with O_NONBLOCK, so this checks that keep_if_regular cleared it.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(read_all(fd), "data");
}

// Each of these would block an ordinary open() or is no file to read.
TEST_F(SafeOpen, FifoDeviceFolderAndSocketAreRefusedWithoutBlocking) {
    const auto fifo = dir_.path() / "pipe.qim";
    // A FIFO with no writer would make a plain read-only open wait; here it must fail at once.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto sock_path = dir_.path() / "sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    // bind creates the socket file, and opening that file fails with ENXIO.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // /dev/null is a character device. The folder opens read-only and is then refused by the fstat
    // check.
    for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/null"), dir_.path(), sock_path}) {
        std::error_code ec;
        EXPECT_EQ(open_regular_file(p, ec), -1) << p;
        EXPECT_EQ(ec, OpenError::not_regular_file) << p << ": " << ec.message();
    }
    std::error_code ec;
    EXPECT_EQ(open_regular_file_in(dir_.path(), "pipe.qim", ec), -1);
    EXPECT_EQ(ec, OpenError::not_regular_file);
    // Opening the FIFO for writing with no reader fails with ENXIO, which maps to
    // not_regular_file.
    EXPECT_EQ(open_regular_file_for_append(fifo, ec), -1);
    EXPECT_EQ(ec, OpenError::not_regular_file);
    ::close(sock);
}

TEST_F(SafeOpen, MissingFilesKeepTheirErrno) {
    std::error_code ec;
    EXPECT_EQ(open_regular_file(dir_.path() / "none", ec), -1);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_F(SafeOpen, NamesInAFolderNeverLeaveIt) {
    std::filesystem::create_directories(dir_.path() / "disc");
    std::filesystem::create_directories(dir_.path() / "secret");
    write("secret/outside.wav", "secret");
    write("disc/track.wav", "track");
    // The link leads outside "disc"; O_NOFOLLOW makes opening it fail with ELOOP, reported as
    // not_regular_file.
    std::filesystem::create_symlink("../secret/outside.wav", dir_.path() / "disc/evil.wav");
    const auto folder = dir_.path() / "disc";

    std::error_code ec;
    const int fd = open_regular_file_in(folder, "track.wav", ec);
    ASSERT_GE(fd, 0) << ec.message();
    EXPECT_EQ(read_all(fd), "track");

    EXPECT_EQ(open_regular_file_in(folder, "evil.wav", ec), -1);
    EXPECT_EQ(ec, OpenError::not_regular_file);
    // Each name is refused by the name check before anything is opened.
    for (const char* name : {"", ".", "..", "../secret/outside.wav", "sub/x.wav"}) {
        EXPECT_EQ(open_regular_file_in(folder, name, ec), -1) << name;
        EXPECT_EQ(ec, OpenError::bad_name) << name;
    }
}

TEST_F(SafeOpen, AppendCreatesPrivateFilesAndAppends) {
    const auto p = dir_.path() / "journal";
    // The second pass reopens the existing file, and O_APPEND puts "two\n" after "one\n" instead
    // of over it.
    for (const char* line : {"one\n", "two\n"}) {
        std::error_code ec;
        const int fd = open_regular_file_for_append(p, ec);
        ASSERT_GE(fd, 0) << ec.message();
        ASSERT_EQ(::write(fd, line, 4), 4);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Masks off the file-type bits so that only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::error_code ec;
    EXPECT_EQ(read_all(open_regular_file(p, ec)), "one\ntwo\n");
}

}  // namespace
}  // namespace qpx::files
