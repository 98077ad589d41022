#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "process/launcher.h"
#include "support/temp_dir.h"

namespace qpx::process {
namespace {

TEST(SplitArguments, QuotesGroupAndBlanksSeparate) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  \"/opt/my game/run\"  --x \"\"  ", {"/opt/my game/run", "--x", ""}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"a\"b c\"d", {"ab cd"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_arguments(c.line), c.args) << c.line;
}

class LauncherTest : public ::testing::Test {
protected:
    // A script that writes its arguments, one per line, to `marker`.
    std::string make_recorder(const std::string& name, const std::filesystem::path& marker) {
        auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << marker.string()
                            << ".tmp\nmv " << marker.string() << ".tmp " << marker.string() << "\n";
        chmod(path.c_str(), 0755);
        return path.string();
    }
    // The marker's text once it appears (bounded wait).
    static std::string wait_for(const std::filesystem::path& marker) {
        for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(marker);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testing::TempDir dir_{"launch"};
};

TEST_F(LauncherTest, StartsProgramsWithTheirArguments) {
    auto marker = dir_ / "ran";
    std::string prog = make_recorder("my prog", marker);
    Launcher launcher;
    EXPECT_GT(launcher.open("\"" + prog + "\" \"one two\" three"), 32);
    EXPECT_EQ(wait_for(marker), "one two\nthree\n");
}

TEST_F(LauncherTest, OpensDocumentsWithTheDesktopsApplication) {
    auto marker = dir_ / "opened";
    Launcher launcher(make_recorder("opener", marker));
    auto doc = dir_ / "readme.txt";
    std::ofstream(doc) << "text";
    EXPECT_GT(launcher.open("\"" + doc.string() + "\""), 32);
    EXPECT_EQ(wait_for(marker), doc.string() + "\n");

    EXPECT_EQ(Launcher("/nonexistent/opener").open(doc.string()), kNoAssociation);
}

// Runs `check` in a child process, as the unprivileged user "nobody" when
// this test runs as root (root reads any file), inside `dir` so that no
// folder above it needs to be open to that user. The child's exit status
// carries check's result; -1 when the child could not get there.
int in_unprivileged_child(const std::filesystem::path& dir, const std::function<int()>& check) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(255);
        if (geteuid() == 0) {
            const struct passwd* nobody = getpwnam("nobody");
            if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(255);
        }
        _exit(check() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

TEST_F(LauncherTest, FailuresMapOntoShellResults) {
    Launcher launcher;
    EXPECT_EQ(launcher.open((dir_ / "missing").string()), kFileNotFound);
    EXPECT_EQ(launcher.open("qpx-no-such-program-anywhere"), kFileNotFound);
    EXPECT_EQ(launcher.open((dir_ / "missing-dir" / "prog").string()), kFileNotFound);
    EXPECT_EQ(launcher.open(""), kFileNotFound);
}

TEST_F(LauncherTest, DocumentsTheUserCannotReadAreDeniedAlsoWhenRunAsRoot) {
    std::ofstream(dir_ / "locked.txt") << "x";
    std::ofstream(dir_ / "open.txt") << "x";
    ASSERT_EQ(chmod((dir_ / "locked.txt").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir_ / "open.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const Launcher launcher("/bin/true");
    // The readable document beside it opens: the denial is the file's mode,
    // not a folder the user cannot reach.
    EXPECT_EQ(in_unprivileged_child(dir_.path(), [&] { return launcher.open("./open.txt"); }), kStarted);
    EXPECT_EQ(in_unprivileged_child(dir_.path(), [&] { return launcher.open("./locked.txt"); }), kAccessDenied);
}

}  // namespace
}  // namespace qpx::process
