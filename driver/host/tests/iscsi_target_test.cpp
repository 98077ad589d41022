// The port host's iSCSI target, reached by initiators we did not write:
// libiscsi's tools, qemu-img and libiscsi itself, against the real qpxmport.
#include <gtest/gtest.h>
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <atomic>
#include <thread>

#include "disc_support.h"
#include "port_client_support.h"
#include "port_host_process.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "raw_initiator.h"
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

class IscsiTarget : public ::testing::Test {
protected:
    void SetUp() override {
        configure_port_host(2);
        ASSERT_EQ(QPXSetContainerFiles(";;"), 0);
        host_ = std::make_unique<PortHostProcess>();
        ASSERT_TRUE(host_->wait_ready()) << host_->log();
        portal_ = iscsi_portal();
        ASSERT_FALSE(portal_.empty()) << host_->log();
    }
    void TearDown() override {
        if (host_) {
            EXPECT_EQ(host_->stop(), 0) << host_->log();
        }
    }

    std::string url(char letter) const { return "iscsi://" + portal_ + "/" + target_of(letter) + "/0"; }

    Initiator connect(char letter) const {
        Initiator c(iscsi_create_context("iqn.2026-12.org.example:host-test"));
        if (!c) return nullptr;
        iscsi_set_targetname(c.get(), target_of(letter).c_str());
        iscsi_set_session_type(c.get(), ISCSI_SESSION_NORMAL);
        iscsi_set_header_digest(c.get(), ISCSI_HEADER_DIGEST_NONE);
        if (iscsi_full_connect_sync(c.get(), portal_.c_str(), 0) != 0) {
            ADD_FAILURE() << iscsi_get_error(c.get());
            return nullptr;
        }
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
        ASSERT_TRUE(raw.log_in(target_of('g')));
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
    ASSERT_TRUE(raw.log_in(target_of('g')));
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

// Listening beyond the loopback address without CHAP credentials is refused;
// the drives are still served through the socket.
TEST(IscsiConfiguration, OpenAddressWithoutChapIsRefusedAndTheHostServesOn) {
    ScopedMachineRoot root;
    configure_port_host(1);
    reg::Key key;
    ASSERT_EQ(reg::Key::open(reg::Hive::LocalMachine, kPortHostServiceKey, reg::Access::ReadWrite, key), reg::kSuccess);
    ASSERT_EQ(key.set_string("IscsiAddress", "0.0.0.0"), reg::kSuccess);
    ASSERT_EQ(QPXSetContainerFiles(";"), 0);
    PortHostProcess host;
    ASSERT_TRUE(host.wait_ready()) << host.log();
    EXPECT_EQ(iscsi_portal(), "");
    EXPECT_NE(host.log().find("CHAP"), std::string::npos) << host.log();
    char letters[8] = {};
    EXPECT_NE(QPXGetDriveLetters(letters, 2), -1);
    EXPECT_STREQ(letters, "G");
    EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
}  // namespace qpx::testing
