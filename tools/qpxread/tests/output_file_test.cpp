// qpxread -o FILE on a disc whose reading fails half way: what was there
// before stays as it was (a file's content, a pipe), and a complete copy
// replaces a file without leaving anything else beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "discs/drive_registration.h"
#include "support/cue_bin_fixture.h"
#include "support/temp_dir.h"

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class QpxreadOutput : public ::testing::Test {
protected:
    void SetUp() override {
        iso_ = make_small_iso(discs_.path());
        disc_ = make_cue_bin_disc(discs_.path(), "disc", {DiscTrackRecipe::data(iso_)});
    }

    // A drive serving the disc, with `directives` of a fault plan.
    char attach(const std::string& directives) {
        const fs::path plan = discs_ / ("plan" + std::to_string(++plans_) + ".qpxfaults");
        std::ofstream(plan) << "disc " << disc_.cue.string() << "\n" << directives << "\n";
        char letter = 0;
        std::string error;
        EXPECT_TRUE(cdrom::attach_image(plan, std::nullopt, letter, error)) << error;
        return letter;
    }

    int qpxread(char letter, const fs::path& out, std::string* log) {
        return run_command("'" + program_path("qpxread").string() + "' " + letter + " -o '" + out.string() + "' 2>&1",
                           log);
    }

    ScopedMachineRoot root_;
    TempDir discs_{"qpxread-discs"};
    TempDir out_{"qpxread-out"};
    fs::path iso_;
    CueBinDisc disc_;
    int plans_ = 0;
};

// Sector 40 is in the second 64 KB piece: the first has been written when
// the read fails. Only a complete copy replaces the file, through a link to
// it and with its permissions.
TEST_F(QpxreadOutput, OnlyACompleteCopyChangesTheOutput) {
    const char failing = attach("unreadable 40");

    const fs::path existing = out_ / "existing.iso";
    std::ofstream(existing) << "what was here before";
    ::chmod(existing.c_str(), 0640);
    std::string log;
    EXPECT_NE(qpxread(failing, existing, &log), 0);
    EXPECT_NE(log.find("cannot be read"), std::string::npos) << log;
    EXPECT_EQ(text_of(existing), "what was here before");

    const fs::path fifo = out_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader, so that opening the pipe for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_NE(qpxread(failing, fifo, &log), 0) << log;
    ::close(reader);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0) << "the pipe was removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    EXPECT_NE(qpxread(failing, out_ / "new.iso", &log), 0);
    EXPECT_EQ(names_in(out_.path()), (std::vector<std::string>{"existing.iso", "fifo"}));

    const char good = attach("");
    const fs::path link = out_ / "link.iso";
    fs::create_symlink(existing.filename(), link);
    ASSERT_EQ(qpxread(good, link, &log), 0) << log;
    EXPECT_EQ(text_of(existing), text_of(iso_));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(out_.path()), (std::vector<std::string>{"existing.iso", "fifo", "link.iso"}));
}

}  // namespace
}  // namespace qpx::testing
