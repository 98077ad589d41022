// qpxwrite end to end: discs made at test time (a real ISO by xorriso and a
// sox tone as cue/bin), attached as drive letters, copied into containers
// that a running qpxmport serves, and read back through its drives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bytes/byte_order.h"
#include "discs/drive_opener.h"
#include "discs/drive_registration.h"
#include "job/job_codec.h"
#include "log/activity_log.h"
#include "machine/machine_root.h"
#include "notify/notifications.h"
#include "qpxdrv.h"
#include "registry/registry.h"
#include "support/cue_bin_fixture.h"
#include "support/iso_fixture.h"
#include "support/port_host_process.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace qpx::writer {
namespace {

namespace fs = std::filesystem;
using cdrom::ReadStatus;
using cdrom::SectorForm;
using qpx::testing::ProgramProcess;

// Built once per test process: a made ISO, a mixed cue/bin with the ISO as track 1 and a tone as
// track 2, and a tone-only cue/bin.
struct SourceDiscs {
    qpx::testing::TempDir dir{"qpxwrite-discs"};
    fs::path iso;
    qpx::testing::CueBinDisc mixed;  // data track (the ISO) + a 2 s tone
    qpx::testing::CueBinDisc tone;   // one 1 s tone
};

const SourceDiscs& discs() {
    // Allocated on first use and never deleted, so the disc files stay in place for every test in
    // the process.
    static SourceDiscs* d = [] {
        auto* s = new SourceDiscs;
        s->iso = qpx::testing::make_small_iso(s->dir.path());
        s->mixed = qpx::testing::make_cue_bin_disc(s->dir.path(), "mixed",
                                                   {qpx::testing::DiscTrackRecipe::data(s->iso),
                                                    qpx::testing::DiscTrackRecipe::audio(2.0, 440)});
        s->tone = qpx::testing::make_cue_bin_disc(s->dir.path(), "tone", {qpx::testing::DiscTrackRecipe::audio(1.0, 880)});
        return s;
    }();
    return *d;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs qpxwrite with `args` (a shell word list); its exit status and output.
int qpxwrite(const std::string& args, std::string* output = nullptr, const std::string& prefix = "") {
    std::string out;
    const int status = qpx::testing::run_command(
        prefix + quoted(qpx::testing::program_path("qpxwrite").string()) + " " + args + " 2>&1", &out);
    if (output) *output = out;
    return status;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens a drive once it answers about its disc (an emulated drive first
// reports the insertion as a change of disc).
cdrom::OpenedDrive open_letter(char letter) {
    // Polls up to 100 times, 100 ms apart (about 10 s), and returns the drive even if the TOC
    // never reads; later reads then report the error.
    cdrom::OpenedDrive d;
    std::string error;
    if (!cdrom::open_drive(letter, d, error)) throw std::runtime_error(error);
    cdrom::Toc toc;
    for (int attempt = 0; attempt < 100 && d.disc->read_toc(toc) != ReadStatus::Ok; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return d;
}

// The buffer holds count sectors of the form's size. Any status other than Ok throws with the
// address and disc name.
std::vector<std::uint8_t> read_sectors(cdrom::DiscSource& d, std::uint32_t lba, std::uint32_t count, SectorForm form) {
    std::vector<std::uint8_t> out(std::size_t{count} * cdrom::sector_size(form));
    const ReadStatus s = d.read(lba, count, form, out);
    if (s != ReadStatus::Ok)
        throw std::runtime_error("sector " + std::to_string(lba) + " of " + d.name() + ": " + cdrom::to_string(s));
    return out;
}

// Track starts and lengths of a disc by its TOC (the lead-out ends the last).
std::vector<std::pair<std::uint32_t, std::uint32_t>> tracks_of(cdrom::DiscSource& d) {
    // The last descriptor is the lead-out and yields no track. Example: addresses 0, 1150, 1600
    // give (0, 1150) and (1150, 450).
    cdrom::Toc toc;
    if (d.read_toc(toc) != ReadStatus::Ok) throw std::runtime_error("no TOC from " + d.name());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i + 1 < toc.descriptors.size(); ++i)
        out.push_back({toc.descriptors[i].address, toc.descriptors[i + 1].address - toc.descriptors[i].address});
    return out;
}

// Every sector of every track of `original` equals the copy's, track by
// track (a copy may number its tracks anew); data in `data_form` too.
// The data track (the first) holds the ISO's sectors; a container's TOC
// counts the unused sector between two tracks to the first of them.
void expect_same_disc(cdrom::DiscSource& original, cdrom::DiscSource& copy, SectorForm data_form,
                      const std::string& what) {
    const auto want = tracks_of(original);
    const auto got = tracks_of(copy);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t t = 0; t < want.size(); ++t) {
        const bool data = t == 0;
        // The first 16 sectors of the data track are skipped, and it is compared only up to the
        // ISO's length. Audio tracks compare the shorter length of the two, since the spare sector
        // is counted in one TOC but not the other.
        const std::uint32_t first = data ? 16 : 0;
        const std::uint32_t length =
            data ? static_cast<std::uint32_t>(fs::file_size(discs().iso) / cdrom::kUserDataSize)
                 : std::min(want[t].second, got[t].second);
        // Compares 16 sectors at a time. The last chunk is shorter, for example 5 when 21 sectors
        // remain.
        for (std::uint32_t s = first; s < length; s += 16) {
            const std::uint32_t n = std::min<std::uint32_t>(16, length - s);
            std::vector<SectorForm> forms{data ? SectorForm::UserData : SectorForm::Audio};
            if (data && data_form != SectorForm::UserData) forms.push_back(data_form);
            for (SectorForm form : forms) {
                const auto a = read_sectors(original, want[t].first + s, n, form);
                const auto b = read_sectors(copy, got[t].first + s, n, form);
                ASSERT_TRUE(a == b) << what << ": track " << t + 1 << " sector " << s;
            }
        }
    }
}

class QpxWrite : public ::testing::Test {
protected:
    // Each test gets its own port host and machine root, with the mixed disc attached as E:, so
    // the catalogue starts empty in every test.
    void SetUp() override {
        (void)discs();
        qpx::testing::configure_port_host(2);
        host_ = std::make_unique<qpx::testing::PortHostProcess>();
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
        attach(discs().mixed.cue, 'E');
    }
    void TearDown() override { host_->stop(); }

    void attach(const fs::path& image, char letter) {
        char attached = 0;
        std::string error;
        ASSERT_TRUE(cdrom::attach_image(image, letter, attached, error)) << error;
    }
    fs::path folder() const { return root_.path() / "containers"; }
    fs::path make_folder() const {
        fs::create_directories(folder());
        return folder();
    }
    // Files in the containers' folder, hidden ones included.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    qpx::testing::ScopedMachineRoot root_;
    std::unique_ptr<qpx::testing::PortHostProcess> host_;
};

TEST_F(QpxWrite, EveryStorageReadsBackAsTheDisc) {
    const fs::path dir = make_folder();
    cdrom::OpenedDrive original = open_letter('E');
    struct Storage {
        const char* name;
        const char* options;
        SectorForm data_form;
    };
    // The four storage variants. Only the raw variant (correction2) also compares data sectors in
    // the raw form.
    const Storage storages[] = {
        {"plain", "--compression none", SectorForm::UserData},
        {"normal", "--compression normal", SectorForm::UserData},
        {"maximal", "--compression maximal", SectorForm::UserData},
        {"raw", "--compression normal --method correction2", SectorForm::RawData},
    };
    for (const Storage& s : storages) {
        const fs::path container = dir / (std::string(s.name) + ".qim");
        std::string out;
        // Each copy is inserted as G:, replacing the previous one there. The audio track lands
        // beside the container as "<name> - Track 02.wav".
        ASSERT_EQ(qpxwrite("copy E: " + quoted(container) + " --insert G " + s.options, &out), 0) << s.name << out;
        ASSERT_TRUE(fs::exists(dir / (std::string(s.name) + " - Track 02.wav"))) << s.name;
        cdrom::OpenedDrive copy = open_letter('G');
        try {
            expect_same_disc(*original.disc, *copy.disc, s.data_form, s.name);
        } catch (const std::exception& e) {
            ADD_FAILURE() << s.name << ": " << e.what();
            continue;
        }

        // The data track, read back whole, is the ISO image itself.
        const auto iso = read_text(discs().iso);
        const auto sectors = static_cast<std::uint32_t>(iso.size() / cdrom::kUserDataSize);
        const auto data = read_sectors(*copy.disc, 0, sectors, SectorForm::UserData);
        EXPECT_TRUE(std::string(data.begin(), data.end()) == iso) << s.name;
        EXPECT_NE(QPXGetContainerIndexNumber(container.c_str()), 0) << s.name;
    }
    // The activity log holds a summary for each copy. These lines come from the maximal and
    // correction2 copies and from a successful finish.
    const std::string log = read_text(machine::data_dir() / "Quoplex.log");
    EXPECT_NE(log.find("Compression\t: Maximal\r\n"), std::string::npos);
    EXPECT_NE(log.find("Copy method\t: Correction 2\r\n"), std::string::npos);
    EXPECT_NE(log.find("The virtual CD has been made!\r\n"), std::string::npos);

    // A container served by an emulated drive copies into an equal one.
    const fs::path again = dir / "again.qim";
    // G: now serves the last container of the loop, the raw one, which is copied again through its
    // emulated drive.
    ASSERT_EQ(qpxwrite("copy G: " + quoted(again) + " --insert H --compression maximal"), 0);
    cdrom::OpenedDrive g = open_letter('G');
    cdrom::OpenedDrive h = open_letter('H');
    expect_same_disc(*g.disc, *h.disc, SectorForm::UserData, "copy of G:");
}

TEST_F(QpxWrite, AnIsoImageNamedDirectlyIsCopiedAndAnnounced) {
    const notify::Message heard[] = {notify::Message::ImageAdded, notify::Message::IndexChanged,
                                     notify::Message::ImageDeleted};
    auto listener = notify::connect_session(heard);
    ASSERT_TRUE(listener->connected());
    const fs::path container = make_folder() / "iso.qim";
    std::string out;
    ASSERT_EQ(qpxwrite("copy " + quoted(discs().iso) + " " + quoted(container) + " --insert G", &out), 0) << out;
    // The second copy targets the same container path and the same drive, so it must eject and
    // replace the first.
    ASSERT_EQ(qpxwrite("copy " + quoted(discs().iso) + " " + quoted(container) + " --insert G", &out), 0) << out;
    std::vector<notify::Notification> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Collects the expected 6 notifications, or whatever arrives within 10 s.
    while (got.size() < 6 && std::chrono::steady_clock::now() < until) {
        listener->wait(std::chrono::milliseconds(200));
        for (const auto& n : listener->take()) got.push_back(n);
    }
    // Added and inserted; then the second copy ejects the first, removes its
    // record, and adds and inserts itself.
    const std::vector<notify::Notification> expected = {
        {notify::Message::ImageAdded, 1, 0}, {notify::Message::IndexChanged, 0, 0},
        {notify::Message::IndexChanged, 0, 0}, {notify::Message::ImageDeleted, 1, 0},
        {notify::Message::ImageAdded, 1, 0}, {notify::Message::IndexChanged, 0, 0}};
    EXPECT_EQ(got, expected);
    // The replacement leaves exactly one container in the catalogue, registered again as number 1.
    EXPECT_EQ(QPXGetNumberOfContainers(), 1);
    cdrom::OpenedDrive g = open_letter('G');
    const auto iso = read_text(discs().iso);
    const auto data = read_sectors(*g.disc, 0, static_cast<std::uint32_t>(iso.size() / 2048), SectorForm::UserData);
    EXPECT_TRUE(std::string(data.begin(), data.end()) == iso);
}

// Defect map bit of sector `a`, read from the container file.
bool marked(const fs::path& container, std::uint32_t a) {
    // Reads the defect map from the container file: its length sits as a little-endian 32-bit
    // value at offset 512, and its bits start at offset 516, most significant bit first. Example:
    // sector 100 is byte 516 + 12, mask 0x08.
    const std::string bytes = read_text(container);
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint32_t length = bytes::load_le32(std::span(b, 516), 512);
    if (a / 8 >= length) return false;
    return (b[516 + a / 8] & (0x80 >> (a % 8))) != 0;
}

TEST_F(QpxWrite, UnreadableSectorsFillTheDefectMapOrEndTheTrack) {
    const fs::path dir = make_folder();
    const fs::path plan = dir / "faults.qpxfaults";
    // A fault plan over the mixed disc: sector 100 never reads, and sector 120 fails twice before
    // reading.
    std::ofstream(plan) << "disc " << discs().mixed.cue.string() << "\nunreadable 100\nfails 120 2\n";
    attach(plan, 'F');

    const fs::path corrected = dir / "corrected.qim";
    std::string out;
    ASSERT_EQ(qpxwrite("copy F: " + quoted(corrected) + " --method correction1 --compression normal --insert G", &out), 0)
        << out;
    EXPECT_TRUE(marked(corrected, 100));
    EXPECT_FALSE(marked(corrected, 99));
    // Retried reads succeed, so sector 120 is copied rather than marked.
    EXPECT_FALSE(marked(corrected, 120));  // failed twice, read the third time
    cdrom::OpenedDrive g = open_letter('G');
    cdrom::OpenedDrive e = open_letter('E');
    std::vector<std::uint8_t> sector(2048);
    EXPECT_NE(g.disc->read(100, 1, SectorForm::UserData, sector), ReadStatus::Ok);
    EXPECT_EQ(read_sectors(*g.disc, 120, 1, SectorForm::UserData), read_sectors(*e.disc, 120, 1, SectorForm::UserData));
    EXPECT_EQ(read_sectors(*g.disc, 101, 19, SectorForm::UserData), read_sectors(*e.disc, 101, 19, SectorForm::UserData));
    EXPECT_NE(read_text(machine::data_dir() / "Quoplex.log").find("Copy method\t: Correction 1"), std::string::npos);

    // The normal method ends the data track at the unreadable sector.
    const fs::path cut = dir / "cut.qim";
    ASSERT_EQ(qpxwrite("copy F: " + quoted(cut) + " --compression normal --insert H", &out), 0) << out;
    cdrom::OpenedDrive h = open_letter('H');
    // The track table was laid out before the copy: the audio track keeps
    // its place behind the data track's planned end.
    const auto tracks = tracks_of(*h.disc);
    ASSERT_EQ(tracks.size(), 2u);
    // The audio track starts one sector later than on E:, past the spare sector that follows the
    // planned data track.
    EXPECT_EQ(tracks[1].first, tracks_of(*e.disc)[1].first + 1);
    EXPECT_EQ(read_sectors(*h.disc, 84, 16, SectorForm::UserData), read_sectors(*e.disc, 84, 16, SectorForm::UserData));
    // The normal method stopped at sector 100, so the shortened data track has no readable sector
    // there or after it.
    EXPECT_NE(h.disc->read(100, 1, SectorForm::UserData, sector), ReadStatus::Ok);
    EXPECT_NE(h.disc->read(101, 1, SectorForm::UserData, sector), ReadStatus::Ok);
}

TEST_F(QpxWrite, FailedCopiesLeaveNothingBehindAndKeepTheOldContainer) {
    const fs::path dir = make_folder();
    const fs::path container = dir / "keep.qim";
    ASSERT_EQ(qpxwrite("copy E: " + quoted(container) + " --compression normal"), 0);
    const std::string old_bytes = read_text(container);
    const std::vector<std::string> before = files();
    // A good copy with a wave to preserve: each failing case below must leave exactly these files
    // and bytes.
    ASSERT_EQ(before, (std::vector<std::string>{"keep - Track 02.wav", "keep.qim"}));

    // The source disc changes under the copy.
    const fs::path plan = dir / "swap.qpxfaults";
    std::ofstream(plan) << "disc " << discs().mixed.cue.string() << "\nswap-after 5 " << discs().tone.cue.string() << "\n";
    attach(plan, 'F');
    const std::string big = qpx::testing::shared_iso_image().string();
    struct Case {
        const char* name;
        std::string args;
        std::string prefix;
    };
    // Three failures: the disc swaps to the tone disc after 5 reads, the named image does not
    // exist, and the file-size limit (ulimit -f 4096) stops the write of the large image.
    const Case cases[] = {
        {"disc changed", "copy F: " + quoted(container) + " --insert G", ""},
        {"disc image removed", "copy " + quoted(dir / "missing.iso") + " " + quoted(container), ""},
        {"write failure", "copy " + quoted(big) + " " + quoted(container) + " --insert G", "ulimit -f 4096; "},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(qpxwrite(c.args, &out, c.prefix), 1) << c.name << out;
        EXPECT_NE(out.find("ERROR! - The virtual CD was not made."), std::string::npos) << c.name << out;
        // Only the fault plan is added to the folder: no temp wave or temp container survives, and
        // the old container stays registered and unmounted.
        EXPECT_EQ(files(), (std::vector<std::string>{"keep - Track 02.wav", "keep.qim", "swap.qpxfaults"})) << c.name;
        EXPECT_TRUE(read_text(container) == old_bytes) << c.name;
        EXPECT_NE(QPXGetContainerIndexNumber(container.c_str()), 0) << c.name;
    }
    std::array<char, 2048> list{};
    QPXGetContainerFiles(list.data(), list.size());
    EXPECT_EQ(QPXContainerIsMounted(list.data(), container.c_str()), -1);
    EXPECT_NE(read_text(machine::data_dir() / "Quoplex.log").find("Making the virtual CD failed!"), std::string::npos);

    // A copy that succeeds replaces it: one catalogue record, new contents.
    ASSERT_EQ(qpxwrite("copy E: " + quoted(container) + " --compression maximal --insert G"), 0);
    EXPECT_FALSE(read_text(container) == old_bytes);
    EXPECT_EQ(QPXGetNumberOfContainers(), 1);
}

// Starts a copy of the large shared image and waits until it is under way.
std::unique_ptr<ProgramProcess> copy_under_way(const fs::path& target, const fs::path& log) {
    // The large shared image with maximal compression keeps the copy running long enough to be
    // interrupted.
    auto p = std::make_unique<ProgramProcess>(
        qpx::testing::program_path("qpxwrite"),
        std::vector<std::string>{"copy", qpx::testing::shared_iso_image().string(), target.string(), "--compression",
                                 "maximal", "--insert", "G"},
        log);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A '%' in the log marks the first progress output. The wait gives up after 20 s and returns
    // the process either way.
    while (p->log().find('%') == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p;
}

TEST_F(QpxWrite, CancelAndKillNeverLeaveAContainer) {
    const fs::path dir = make_folder();
    (void)qpx::testing::shared_iso_image();
    auto cancelled = copy_under_way(dir / "big.qim", root_.path() / "cancel.log");
    // SIGINT cancels: exit status 3, an empty folder, and a cancel noted in the activity log.
    cancelled->signal(SIGINT);
    EXPECT_EQ(cancelled->wait_exit(), 3) << cancelled->log();
    EXPECT_TRUE(files().empty());
    EXPECT_NE(read_text(machine::data_dir() / "Quoplex.log").find("cancelled by the user"), std::string::npos);

    auto killed = copy_under_way(dir / "big.qim", root_.path() / "kill.log");
    // SIGKILL runs no cleanup, so hidden work files may remain. Nothing was registered or
    // inserted, because that happens only after the copy.
    killed->signal(SIGKILL);
    killed->wait_exit();
    for (const std::string& name : files()) EXPECT_EQ(name[0], '.') << name;  // at most hidden work files
    EXPECT_EQ(QPXGetNumberOfContainers(), 0);
    std::array<char, 2048> list{};
    QPXGetContainerFiles(list.data(), list.size());
    EXPECT_EQ(QPXDriveIsMounted(0, list.data()), 0);

    // The next copy into that container sweeps what the killed one left.
    ASSERT_EQ(qpxwrite("copy " + quoted(discs().iso) + " " + quoted(dir / "big.qim")), 0);
    EXPECT_EQ(files(), std::vector<std::string>{"big.qim"});
}

TEST_F(QpxWrite, SecondWriterFindsTheFirstAndEnds) {
    // A job for a disc that is not in the drive: the writer waits for it.
    CBuildInfo job;
    job.m_strSourceDrive = "E";
    job.m_strSourceName = "E:\\ - [OTHER]";
    // A TOC that the disc in E: does not match, so the writer keeps prompting and waiting.
    job.m_strDiscToc = "0 1";
    job.m_strContainerPath = (make_folder() / "waiting.qim").string();
    job.m_nTrackCount = 1;
    job.m_bCopyData = true;
    job.m_trackTable[0].end = 1;
    job.m_trackTable[0].storage = 0x41;
    write_job_file(job_file_path(), encode_wizard_job(job));
    reg::Key settings;
    ASSERT_EQ(reg::Key::create(reg::Hive::CurrentUser, "Software\\Norbeck\\Quoplex 3\\Settings", settings), reg::kSuccess);
    // Set before the first writer starts, which must then run at nice 19.
    ASSERT_EQ(settings.set_dword("ThreadPriority", 1), reg::kSuccess);  // idle
    ProgramProcess first(qpx::testing::program_path("qpxwrite"), {}, root_.path() / "first.log");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first.log().find("Please insert the CD 'E:\\ - [OTHER]'") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::istringstream stat(read_text("/proc/" + std::to_string(first.pid()) + "/stat"));
    std::string field;
    // Leaves field holding the 19th whitespace-separated field of /proc/<pid>/stat, which is the
    // nice value.
    for (int i = 0; i < 19 && stat >> field; ++i) {
    }
    EXPECT_EQ(field, "19");  // the nice value of the idle setting

    const auto started = std::chrono::steady_clock::now();
    std::string out;
    // A second writer finds the first, waits about 3 s, and exits with 4.
    EXPECT_EQ(qpxwrite("", &out), 4) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // 3 s wait, on a busy machine
    EXPECT_NE(out.find("Another container writer is running"), std::string::npos) << out;

    first.signal(SIGTERM);
    // SIGTERM ends the waiting writer with status 3. It never started reading, so no activity log
    // was written.
    EXPECT_EQ(first.wait_exit(), 3) << first.log();
    EXPECT_FALSE(fs::exists(machine::data_dir() / "Quoplex.log"));  // it never began
    EXPECT_TRUE(files().empty());
}

TEST_F(QpxWrite, MalformedJobFilesStartNothing) {
    std::string out;
    // No job file at all: exit 1 with the missing-information message.
    EXPECT_EQ(qpxwrite("", &out), 1);
    EXPECT_NE(out.find("no information about the source CD"), std::string::npos) << out;

    CBuildInfo job;
    job.m_strSourceDrive = "E";
    job.m_nTrackCount = 2;
    const auto stored = encode_wizard_job(job);
    // A job truncated by 10 bytes fails to decode. With a German locale, both the reason and the
    // final failure line are translated.
    write_job_file(job_file_path(), std::vector<std::uint8_t>(stored.begin(), stored.end() - 10));
    EXPECT_EQ(qpxwrite("", &out, "LANG=de_DE.UTF-8 "), 1);
    EXPECT_NE(out.find("Die Auftragsdatei kann nicht gelesen werden: the wizard job is cut short"), std::string::npos)
        << out;
    EXPECT_NE(out.find("FEHLER! - Virtuelle CD wurde nicht erstellt."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(machine::data_dir() / "Quoplex.log"));
    // A copy command with no target container exits with 2.
    EXPECT_EQ(qpxwrite("copy E:"), 2);
}

}  // namespace
}  // namespace qpx::writer
