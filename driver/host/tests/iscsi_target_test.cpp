// The port host's iSCSI target, reached by initiators we did not write:
// libiscsi's tools, qemu-img and libiscsi itself, against the real qpxmport.
// Initiators log in with the CHAP credentials the host keeps for the owner of
// the machine root; without them they are refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <atomic>
#include <thread>

#include "disc_support.h"
#include "iscsi_credentials.h"
#include "port_client_support.h"
#include "support/port_host_process.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "raw_initiator.h"
#include "support/child_process.h"
#include "support/cue_bin_fixture.h"
#include "support/iso_fixture.h"
#include "support/libiscsi_handles.h"
#include "support/temp_dir.h"

namespace qpx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string target_of(char letter) { return "iqn.2026-12.org.quoplex:drive-" + std::string(1, letter); }

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `ascq` -1 accepts any additional sense code.
bool is_check(const scsi_task* t, int key, int ascq) {
    return t && t->status == SCSI_STATUS_CHECK_CONDITION && t->sense.key == key && (ascq < 0 || t->sense.ascq == ascq);
}

// READ CD of `count` CD-DA sectors from `lba`, user data (the 2,352 bytes) only.
Task read_cd_audio(iscsi_context* c, std::uint32_t lba, std::uint32_t count) {
    unsigned char cdb[12] = {0xBE, 0x04, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8),
                             std::uint8_t(lba), std::uint8_t(count >> 16), std::uint8_t(count >> 8), std::uint8_t(count),
                             0x10, 0, 0};
    Task t(scsi_create_task(sizeof cdb, cdb, SCSI_XFER_READ, static_cast<int>(count * 2352)));
    if (!t) return t;
    if (!iscsi_scsi_command_sync(c, 0, t.get(), nullptr)) return nullptr;
    return t;
}

// The owner's credentials as the host keeps them in the machine root.
iscsi::ChapCredentials owner_credentials() {
    std::string error;
    const auto credentials = host::read_iscsi_credentials(host::iscsi_credentials_path(), error);
    if (!credentials) throw std::runtime_error(error);
    return *credentials;
}

// A libiscsi session with drive `letter` of the target at `portal`, logged
// in as `user` with `secret` (no CHAP when `user` is empty). Empty, with
// libiscsi's reason in `error`, when the login fails.
Initiator log_in(const std::string& portal, char letter, const std::string& user, const std::string& secret,
                 std::string& error) {
    Initiator c(iscsi_create_context("iqn.2026-12.org.example:host-test"));
    if (!c) return nullptr;
    iscsi_set_targetname(c.get(), target_of(letter).c_str());
    iscsi_set_session_type(c.get(), ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(c.get(), ISCSI_HEADER_DIGEST_NONE);
    if (!user.empty()) iscsi_set_initiator_username_pwd(c.get(), user.c_str(), secret.c_str());
    if (iscsi_full_connect_sync(c.get(), portal.c_str(), 0) != 0) {
        error = iscsi_get_error(c.get());
        return nullptr;
    }
    return c;
}

// libiscsi's tools and qemu-img take CHAP credentials from these variables.
constexpr const char* kChapUserVariable = "LIBISCSI_CHAP_USERNAME";
constexpr const char* kChapSecretVariable = "LIBISCSI_CHAP_PASSWORD";
// Runs `command` with no CHAP credentials in its environment.
std::string without_credentials(const std::string& command) {
    return std::string("env -u ") + kChapUserVariable + " -u " + kChapSecretVariable + " " + command;
}

class IscsiTarget : public ::testing::Test {
protected:
    void SetUp() override {
        configure_port_host(2);
        ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
        start_host();
    }
    void TearDown() override {
        if (host_) {
            EXPECT_EQ(host_->stop(), 0) << host_->log();
        }
        ::unsetenv(kChapUserVariable);
        ::unsetenv(kChapSecretVariable);
    }

    // Starts qpxmport and reads the credentials it logs initiators in with;
    // the tools the test runs find them in their environment.
    void start_host() {
        host_ = std::make_unique<PortHostProcess>();
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
        portal_ = iscsi_portal();
        ASSERT_FALSE(portal_.empty()) << host_->log();
        ASSERT_NO_THROW(credentials_ = owner_credentials());
        ::setenv(kChapUserVariable, credentials_.user.c_str(), 1);
        ::setenv(kChapSecretVariable, credentials_.secret.c_str(), 1);
    }

    std::string url(char letter) const { return "iscsi://" + portal_ + "/" + target_of(letter) + "/0"; }

    Initiator connect(char letter) const {
        std::string error;
        Initiator c = log_in(portal_, letter, credentials_.user, credentials_.secret, error);
        if (!c) ADD_FAILURE() << error;
        return c;
    }

    // Sends `command` until the drive has settled, as an initiator does after
    // a medium change: unit attentions are counted and passed over, and while
    // a medium is expected, NOT READY (the host still opening the container)
    // is waited out for a bounded time. The last answer.
    template <typename Command>
    static Task settled(Command command, bool medium_expected, int* attentions = nullptr) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        int seen = 0;
        Task t;
        for (;;) {
            t.reset(command());
            const bool attention = is_check(t.get(), SCSI_SENSE_UNIT_ATTENTION, -1);
            const bool waiting = medium_expected ? is_check(t.get(), SCSI_SENSE_NOT_READY, 0x3A00)
                                                 : t && t->status == SCSI_STATUS_GOOD;
            if (attention && seen < 8) {
                ++seen;
            } else if (attention || !waiting || std::chrono::steady_clock::now() > until) {
                break;
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        if (attentions) *attentions = seen;
        return t;
    }
    static Task settle(iscsi_context* c, bool medium_expected = true, int* attentions = nullptr) {
        return settled([c] { return iscsi_testunitready_sync(c, 0); }, medium_expected, attentions);
    }

    ScopedMachineRoot root_;
    std::unique_ptr<PortHostProcess> host_;
    std::string portal_;
    iscsi::ChapCredentials credentials_;
};

TEST_F(IscsiTarget, InitiatorToolsAndQemuImgReadTheIsoBackByteForByte) {
    struct Case {
        const char* name;
        const DiscImage& disc;
    };
    const Case cases[] = {{"plain", large_plain_disc()}, {"compressed", small_compressed_disc()}};
    TempDir out("iscsi-convert");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(QPXInsert(0, c.disc.container.c_str()), 0);
        std::string log;
        ASSERT_EQ(run_command("iscsi-ls iscsi://" + portal_ + " 2>&1", &log), 0) << log;
        EXPECT_NE(log.find("Target:" + target_of('g')), std::string::npos) << log;
        EXPECT_NE(log.find("Target:" + target_of('h')), std::string::npos) << log;
        ASSERT_EQ(run_command("iscsi-inq " + url('g') + " 2>&1", &log), 0) << log;
        EXPECT_NE(log.find("Peripheral Device Type:MMC"), std::string::npos) << log;
        ASSERT_EQ(run_command("iscsi-readcapacity16 " + url('g') + " 2>&1", &log), 0) << log;
        EXPECT_NE(log.find("Total size:" + std::to_string(fs::file_size(c.disc.iso))), std::string::npos) << log;

        const fs::path copy = out.path() / (std::string(c.name) + ".raw");
        ASSERT_EQ(run_command("qemu-img convert -f raw -O raw '" + url('g') + "' '" + copy.string() + "' 2>&1", &log),
                  0)
            << log << host_->log();
        ASSERT_EQ(run_command("cmp '" + copy.string() + "' '" + c.disc.iso.string() + "' 2>&1", &log), 0) << log;
    }
}

// A mixed-mode disc: the ISO as track 1, two sox tones as tracks 2 and 3.
TEST_F(IscsiTarget, TableOfContentsAndAudioSectorsThroughReadCd) {
    TempDir dir("iscsi-audio");
    const fs::path iso = make_small_iso(dir.path());
    const auto iso_sectors = static_cast<std::uint32_t>(fs::file_size(iso) / 2048);
    const std::uint32_t starts[] = {0, iso_sectors + 150, iso_sectors + 300};
    const std::uint32_t lead_out = iso_sectors + 375;
    make_wave_file(dir / "02.wav", 2.0, 440);
    make_wave_file(dir / "03.wav", 1.0, 1000);
    container_writer::FileSectorSource sectors(iso, 2048);
    container_writer::ContainerPlan plan;
    plan.type = container::ContainerType::track_table;
    plan.disc_format = container::disc_format::mixed_mode;
    plan.tracks = {container_writer::data_track(0, iso_sectors, container::Storage::normal, sectors),
                   container_writer::audio_track(starts[1], starts[2], "02.wav"),
                   container_writer::audio_track(starts[2], lead_out, "03.wav")};
    container_writer::write_container(plan, dir / "mixed.qim");
    ASSERT_NE(QPXInsert(1, (dir / "mixed.qim").c_str()), 0);

    auto c = connect('h');
    ASSERT_TRUE(c);
    Task ready = settle(c.get());
    ASSERT_TRUE(ready && ready->status == SCSI_STATUS_GOOD);

    // One track at a time, allocation length 12: the header and one descriptor.
    for (std::uint8_t track = 1; track <= 3; ++track) {
        for (const bool msf : {false, true}) {
            Task t(iscsi_readtoc_sync(c.get(), 0, msf ? 1 : 0, 0, track, 12));
            ASSERT_TRUE(t && t->status == SCSI_STATUS_GOOD) << "track " << int(track);
            ASSERT_EQ(t->datain.size, 12);
            const std::uint8_t* d = t->datain.data;
            EXPECT_EQ(d[2], 1);
            EXPECT_EQ(d[3], 3);
            EXPECT_EQ(d[6], track);
            EXPECT_EQ(d[5] & 0x0F, track == 1 ? 0x04 : 0x00) << "data or audio";
            const std::uint32_t start = starts[track - 1];
            if (msf) {
                const std::uint32_t f = start + 150;
                EXPECT_EQ(std::vector<std::uint8_t>(d + 8, d + 12),
                          (std::vector<std::uint8_t>{0, std::uint8_t(f / 4500), std::uint8_t(f / 75 % 60),
                                                     std::uint8_t(f % 75)}));
            } else {
                EXPECT_EQ(std::uint32_t(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11], start);
            }
        }
    }

    // Track 2 read with READ CD (audio sectors, user data only) in pieces
    // of 20 sectors, against the PCM sox decodes from its wave.
    std::string log;
    ASSERT_EQ(run_command("sox '" + (dir / "02.wav").string() + "' -t raw -e signed -b 16 -L '" +
                              (dir / "02.pcm").string() + "' 2>&1",
                          &log),
              0)
        << log;
    const std::vector<std::uint8_t> pcm = file_bytes(dir / "02.pcm");
    ASSERT_EQ(pcm.size(), 150u * 2352);
    for (std::uint32_t s = 0; s < 150; s += 20) {
        const std::uint32_t n = std::min(20u, 150 - s);
        Task t(read_cd_audio(c.get(), starts[1] + s, n));
        ASSERT_TRUE(t && t->status == SCSI_STATUS_GOOD) << "sector " << s << " " << iscsi_get_error(c.get());
        ASSERT_EQ(t->datain.size, static_cast<int>(n * 2352));
        ASSERT_TRUE(std::equal(t->datain.data, t->datain.data + t->datain.size, pcm.begin() + s * 2352))
            << "sector " << s;
    }
}

TEST_F(IscsiTarget, MediumChangesReachTheSessionOnceAndEjectGoesThroughTheLibrary) {
    const DiscImage& first = large_plain_disc();
    const DiscImage& second = small_compressed_disc();
    ASSERT_NE(QPXInsert(0, first.container.c_str()), 0);
    auto c = connect('g');
    ASSERT_TRUE(c);
    Task ready = settle(c.get());
    ASSERT_TRUE(ready && ready->status == SCSI_STATUS_GOOD);
    Task read(iscsi_read10_sync(c.get(), 0, 20, 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_TRUE(read && read->status == SCSI_STATUS_GOOD);
    EXPECT_TRUE(std::equal(read->datain.data, read->datain.data + 2048, first.sector(20).begin()));

    // Another container: one UNIT ATTENTION (medium may have changed), then its data.
    ASSERT_NE(QPXInsert(0, second.container.c_str()), 0);
    int attentions = 0;
    read = settled([&] { return iscsi_read10_sync(c.get(), 0, 20, 2048, 2048, 0, 0, 0, 0, 0); }, true, &attentions);
    ASSERT_TRUE(read && read->status == SCSI_STATUS_GOOD);
    EXPECT_EQ(attentions, 1);
    EXPECT_TRUE(std::equal(read->datain.data, read->datain.data + 2048, second.sector(20).begin()));

    // START STOP UNIT with LoEj: the drive list loses the container and the
    // drive reports it gone.
    Task eject(iscsi_startstopunit_sync(c.get(), 0, 0, 0, 0, 0, 1, 0));
    ASSERT_TRUE(eject && eject->status == SCSI_STATUS_GOOD);
    Task gone = settle(c.get(), false);
    EXPECT_TRUE(is_check(gone.get(), SCSI_SENSE_NOT_READY, 0x3A00)) << host_->log();
    char list[64] = {};
    ASSERT_EQ(QPXGetContainerFiles(list, sizeof list), 0);
    EXPECT_STREQ(list, ";;");
}

// Initiators that vanish with reads in flight, or send garbage, never take
// the host down: it goes on serving, and stops cleanly afterwards.
TEST_F(IscsiTarget, VanishingAndMalformedInitiatorsLeaveTheHostServing) {
    const DiscImage& disc = large_plain_disc();
    ASSERT_NE(QPXInsert(0, disc.container.c_str()), 0);
    const auto port = static_cast<std::uint16_t>(std::stoul(portal_.substr(portal_.rfind(':') + 1)));
    for (int round = 0; round < 4; ++round) {
        iscsi::test::RawInitiator raw(port);
        ASSERT_TRUE(raw.log_in(target_of('g'), credentials_.user, credentials_.secret));
        // READ(10)s of 512 KB each (eight drive requests apiece), then gone
        // before their Data-In arrives.
        for (std::uint32_t tag = 1; tag <= 6; ++tag) raw.send(iscsi::test::RawInitiator::read10(tag, 16 + tag, 256));
    }
    {
        iscsi::test::RawInitiator raw(port);
        raw.send_bytes(std::vector<std::uint8_t>(48, 0xFF));
        EXPECT_TRUE(raw.closed_by_target());
    }
    auto c = connect('g');
    ASSERT_TRUE(c);
    Task ready = settle(c.get());
    ASSERT_TRUE(ready && ready->status == SCSI_STATUS_GOOD) << host_->log();
    Task read(iscsi_read10_sync(c.get(), 0, 300, 4 * 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_TRUE(read && read->status == SCSI_STATUS_GOOD);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::equal(disc.sector(300 + i).begin(), disc.sector(300 + i).end(), read->datain.data + i * 2048));
}

// ABORT TASK ends the initiator's own read only: a program reading the same
// drive through the port device meanwhile never has its read aborted. (An
// aborted read closes the medium, so that program may be told of the
// reopened medium; its reads that succeed carry the right data.)
TEST_F(IscsiTarget, AbortTaskLeavesOtherProgramsReadsAlone) {
    const DiscImage& disc = large_compressed_disc();
    ASSERT_NE(QPXInsert(0, disc.container.c_str()), 0);
    auto device = open_or_fail("\\\\.\\G:");
    ASSERT_EQ(read10_after_attention(device, 16, 1).srb_status, kSrbSuccess);

    std::atomic<bool> aborting{true};
    int aborted_reads = 0, wrong_data = 0, good_reads = 0;
    std::thread reader([&] {
        for (std::uint32_t lba = 16; aborting; lba = lba + 32 > 4000 ? 16 : lba + 32) {
            const ScsiAnswer a = read10(device, lba, 32);
            if (a.sense_key == 0x0B) {  // ABORTED COMMAND
                ++aborted_reads;
            } else if (!a.error && a.srb_status == kSrbSuccess) {
                const bool right = a.data.size() == 32 * 2048 &&
                                   std::equal(a.data.begin(), a.data.end(), disc.sector(lba, 32).begin());
                ++(right ? good_reads : wrong_data);
            }
        }
    });

    const auto port = static_cast<std::uint16_t>(std::stoul(portal_.substr(portal_.rfind(':') + 1)));
    iscsi::test::RawInitiator raw(port);
    ASSERT_TRUE(raw.log_in(target_of('g'), credentials_.user, credentials_.secret));
    // Each ABORT TASK's answer is the last PDU of its round: the aborted
    // read answers before it or not at all.
    for (std::uint32_t tag = 1; tag <= 40; ++tag) {
        raw.send(iscsi::test::RawInitiator::read10(tag, 16 + tag, 256));
        iscsi::Pdu abort;
        abort.set_opcode(iscsi::opcode::task_management);
        abort.bhs[1] = 0x80 | 0x01;  // ABORT TASK
        abort.set_task_tag(1000 + tag);
        abort.set_field32(20, tag);
        raw.send(abort);
        for (;;) {
            const auto pdu = raw.receive();
            ASSERT_TRUE(pdu) << host_->log();
            if ((pdu->bhs[0] & 0x3F) == iscsi::opcode::task_management_response) break;
        }
    }
    aborting = false;
    reader.join();
    EXPECT_GT(good_reads, 0);
    EXPECT_EQ(aborted_reads, 0);
    EXPECT_EQ(wrong_data, 0);
}

// Only who knows the owner's secret logs in: libiscsi, its tools, qemu-img
// and a bare initiator without it, or with a wrong one, are refused, for a
// drive as for discovery, so they neither read nor eject the discs.
TEST_F(IscsiTarget, InitiatorsWithoutTheOwnersCredentialsAreRefused) {
    const DiscImage& disc = small_compressed_disc();
    ASSERT_NE(QPXInsert(0, disc.container.c_str()), 0);
    struct Case {
        const char* name;
        std::string user;
        std::string secret;
    };
    const Case cases[] = {{"no CHAP", "", ""},
                          {"wrong secret", credentials_.user, credentials_.secret + "x"},
                          {"wrong user", "intruder", credentials_.secret},
                          {"no secret", credentials_.user, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(log_in(portal_, 'g', c.user, c.secret, error));
    }
    TempDir out("iscsi-refused");
    const std::string copy = (out / "copy.raw").string();
    const std::string refused[] = {
        without_credentials("iscsi-ls iscsi://" + portal_),
        without_credentials("iscsi-inq " + url('g')),
        without_credentials("qemu-img convert -f raw -O raw '" + url('g') + "' '" + copy + "'"),
        std::string(kChapSecretVariable) + "=wrong-secret-42 qemu-img convert -f raw -O raw '" + url('g') + "' '" +
            copy + "'",
    };
    for (const std::string& command : refused) {
        std::string log;
        EXPECT_NE(run_command(command + " 2>&1", &log), 0) << command << "\n" << log;
    }
    const auto port = static_cast<std::uint16_t>(std::stoul(portal_.substr(portal_.rfind(':') + 1)));
    iscsi::test::RawInitiator raw(port);
    EXPECT_FALSE(raw.log_in(target_of('g')));

    // The disc is still in the drive for the owner.
    auto c = connect('g');
    ASSERT_TRUE(c);
    Task ready = settle(c.get());
    ASSERT_TRUE(ready && ready->status == SCSI_STATUS_GOOD) << host_->log();
    char list[512] = {};
    ASSERT_EQ(QPXGetContainerFiles(list, sizeof list), 0);
    EXPECT_EQ(std::string(list), disc.container.string() + ";;");
}

// The secret is made once, kept in a file only the owner of the machine root
// can read, and stays the same across restarts. Another user, who cannot
// read the file, cannot log in; given the values, the same user can.
TEST_F(IscsiTarget, TheSecretIsPrivateAndSurvivesRestarts) {
    const fs::path file = host::iscsi_credentials_path();
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_GE(credentials_.secret.size(), 12u);

    const iscsi::ChapCredentials first = credentials_;
    ASSERT_EQ(host_->stop(), 0) << host_->log();
    start_host();
    if (HasFatalFailure()) return;
    EXPECT_EQ(credentials_.user, first.user);
    EXPECT_EQ(credentials_.secret, first.secret);
    EXPECT_TRUE(connect('g'));

    if (::geteuid() != 0) GTEST_SKIP() << "trying another user needs root";
    // User "nobody", with the data folder open to everyone, so that only the
    // file's own mode keeps the secret from it.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);
    const int folder = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(quiet, 0);
    const std::string name = file.filename().string();
    const std::string target = url('g');
    const std::string user_variable = std::string(kChapUserVariable) + "=" + credentials_.user;
    const std::string secret_variable = std::string(kChapSecretVariable) + "=" + credentials_.secret;
    enum : int { kCannotBecomeNobody = 100, kReadTheSecret = 101, kOtherOpenError = 102, kNoTool = 103 };
    // iscsi-inq's exit code as nobody, or one of the codes above.
    const auto inquiry_as_nobody = [&](bool given_the_values) {
        const char* argv[] = {"iscsi-inq", target.c_str(), nullptr};
        const char* bare_env[] = {"PATH=/usr/bin:/bin", nullptr};
        const char* given_env[] = {"PATH=/usr/bin:/bin", user_variable.c_str(), secret_variable.c_str(), nullptr};
        return child_exit_code(spawn_child([&] {
            ::dup2(quiet, STDOUT_FILENO);  // the inquiry's report
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                return int(kCannotBecomeNobody);
            const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) return int(kReadTheSecret);
            if (errno != EACCES) return int(kOtherOpenError);
            ::execvpe(argv[0], const_cast<char* const*>(argv),
                      const_cast<char* const*>(given_the_values ? given_env : bare_env));
            return int(kNoTool);
        }));
    };
    const int refused = inquiry_as_nobody(false);
    EXPECT_NE(refused, 0);
    EXPECT_LT(refused, int(kCannotBecomeNobody)) << "a code above 99 is the child's own";
    EXPECT_EQ(inquiry_as_nobody(true), 0);
    ::close(quiet);
    ::close(folder);
}

// The credentials file: made once, 0600 whatever the umask, different for
// every machine root.
TEST(IscsiCredentialsFile, IsMadeOncePrivateEvenUnderAnOpenUmask) {
    ScopedMachineRoot root;
    const mode_t old_mask = ::umask(0);
    iscsi::ChapCredentials made;
    EXPECT_NO_THROW(made = host::owner_iscsi_credentials());
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(host::iscsi_credentials_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(made.user, host::kDefaultChapUser);
    EXPECT_GE(made.secret.size(), 12u);
    EXPECT_EQ(made.secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << made.secret;
    EXPECT_FALSE(fs::exists(host::iscsi_credentials_path().string() + ".tmp"));
    const iscsi::ChapCredentials again = host::owner_iscsi_credentials();
    EXPECT_EQ(again.secret, made.secret);

    ScopedMachineRoot other;
    EXPECT_NE(host::owner_iscsi_credentials().secret, made.secret);
}

// A credentials file that others could have read, that is not a plain file
// of the owner, or that holds no usable secret is never used and never
// replaced: the reason is given and the file left for the owner to look at.
TEST(IscsiCredentialsFile, UnsafeOrBrokenFilesAreRefusedAndLeftAlone) {
    const std::string good = "user=quoplex\nsecret=0123456789abcdef\n";
    const auto write = [](const fs::path& path, const std::string& text, mode_t mode) {
        std::ofstream(path) << text;
        fs::permissions(path, static_cast<fs::perms>(mode));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"readable by the group", [&](const fs::path& p) { write(p, good, 0640); }, "mode 0640"},
        {"readable by everyone", [&](const fs::path& p) { write(p, good, 0644); }, "mode 0644"},
        {"a symbolic link",
         [&](const fs::path& p) {
             write(p.parent_path() / "elsewhere", good, 0600);
             fs::create_symlink("elsewhere", p);
         },
         "symbolic link"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"another user's",
         [&](const fs::path& p) {
             write(p, good, 0600);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         "belongs to user 65534", true},
        {"no secret", [&](const fs::path& p) { write(p, "user=quoplex\n", 0600); }, "no CHAP secret"},
        {"a short secret", [&](const fs::path& p) { write(p, "user=quoplex\nsecret=0123456789a\n", 0600); },
         "no CHAP secret"},
        {"no user", [&](const fs::path& p) { write(p, "secret=0123456789abcdef\n", 0600); }, "no CHAP user"},
        {"a stray line", [&](const fs::path& p) { write(p, good + "password=x\n", 0600); }, "line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        ScopedMachineRoot root;
        const fs::path file = host::iscsi_credentials_path();
        c.make(file);
        if (::testing::Test::HasFatalFailure()) return;
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        try {
            host::owner_iscsi_credentials();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// A host whose credentials file others could read keeps its iSCSI target
// shut, says why, and serves its drives through the socket.
TEST(IscsiConfiguration, AnUnsafeCredentialsFileKeepsTheTargetShutAndTheHostServesOn) {
    ScopedMachineRoot root;
    configure_port_host(1);
    ASSERT_EQ(QPXSetContainerFiles(";"), 0);
    const fs::path file = host::iscsi_credentials_path();
    std::ofstream(file) << "user=quoplex\nsecret=0123456789abcdef\n";
    fs::permissions(file, static_cast<fs::perms>(0644));
    PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    EXPECT_EQ(iscsi_portal(), "");
    EXPECT_NE(host.log().find("mode 0644"), std::string::npos) << host.log();
    char letters[8] = {};
    EXPECT_NE(QPXGetDriveLetters(letters, 2), -1);
    EXPECT_STREQ(letters, "G");
    EXPECT_EQ(host.stop(), 0) << host.log();
}

// Listening beyond the loopback address, the target asks the owner's
// credentials as well: without them an initiator is refused, with them it
// logs in.
TEST(IscsiConfiguration, AnOpenAddressAdmitsTheOwnersCredentialsOnly) {
    ScopedMachineRoot root;
    configure_port_host(1);
    reg::Key key;
    ASSERT_EQ(reg::Key::open(reg::Hive::LocalMachine, kPortHostServiceKey, reg::Access::ReadWrite, key), reg::kSuccess);
    ASSERT_EQ(key.set_string("IscsiAddress", "0.0.0.0"), reg::kSuccess);
    ASSERT_EQ(QPXSetContainerFiles(";"), 0);
    PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    const std::string portal = iscsi_portal();
    ASSERT_EQ(portal.rfind("0.0.0.0:", 0), 0u) << portal << host.log();
    const std::string loopback = "127.0.0.1" + portal.substr(portal.find(':'));
    const iscsi::ChapCredentials owner = owner_credentials();
    std::string error;
    EXPECT_FALSE(log_in(loopback, 'g', "", "", error));
    EXPECT_TRUE(log_in(loopback, 'g', owner.user, owner.secret, error)) << error;
    EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
}  // namespace qpx::testing
