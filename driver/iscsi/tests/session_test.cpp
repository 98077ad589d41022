// libiscsi as the initiator against the target over the real core.
#include <gtest/gtest.h>
#include <poll.h>

#include "target_fixture.h"

namespace qpx::iscsi::test {
namespace {

// Drives libiscsi as the initiator against a fresh TargetFixture in each test, through the
// synchronous calls and one asynchronous NOP-Out. Tests connect with TargetFixture::connect or a
// hand-built context, then compare task status, sense and data-in with the fixture's numbered
// sectors. check is true only for a non-null task that ended in CHECK CONDITION with the given
// sense key and the packed ASC/ASCQ value libiscsi keeps in sense.ascq, such as 0x2700.
bool check(scsi_task* t, scsi_sense_key key, int ascq) {
    return t && t->status == SCSI_STATUS_CHECK_CONDITION && t->sense.key == key && t->sense.ascq == ascq;
}

TEST(IscsiSession, DiscoveryListsOneTargetPerDriveAtTheListeningPortal) {
    TargetFixture f;
    Initiator c(iscsi_create_context(kInitiator));
    iscsi_set_session_type(c.get(), ISCSI_SESSION_DISCOVERY);
    ASSERT_EQ(iscsi_connect_sync(c.get(), f.portal().c_str()), 0) << iscsi_get_error(c.get());
    ASSERT_EQ(iscsi_login_sync(c.get()), 0) << iscsi_get_error(c.get());
    iscsi_discovery_address* found = iscsi_discovery_sync(c.get());
    ASSERT_NE(found, nullptr) << iscsi_get_error(c.get());
    std::vector<std::string> names, portals;
    // A target without a portal list records an empty string, so the comparison fails instead of
    // dereferencing null.
    for (auto* a = found; a; a = a->next) {
        names.emplace_back(a->target_name);
        portals.emplace_back(a->portals ? a->portals->portal : "");
    }
    // Names and portals were already copied into strings, so the list can be freed before the
    // checks.
    iscsi_free_discovery_data(c.get(), found);
    EXPECT_EQ(names, (std::vector<std::string>{f.target('g'), f.target('h')}));
    EXPECT_EQ(portals, (std::vector<std::string>{f.portal() + ",1", f.portal() + ",1"}));
}

TEST(IscsiSession, InquiryShowsARemovableCdRomOnLunZero) {
    TargetFixture f;
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    Task t(iscsi_inquiry_sync(c.get(), 0, 0, 0, 96));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->status, SCSI_STATUS_GOOD);
    ASSERT_GE(t->datain.size, 36);
    // The low five bits of byte 0 are the peripheral device type, and 5 is the MMC type that
    // iscsi-inq also reports.
    EXPECT_EQ(t->datain.data[0] & 0x1F, 5);
    // Bit 7 of byte 1 is the removable-medium flag.
    EXPECT_EQ(t->datain.data[1] & 0x80, 0x80);
}

TEST(IscsiSession, Read10ReturnsTheContainersSectorsAcrossManyDataInPdus) {
    TargetFixture f;
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    struct Case { std::uint32_t lba, blocks; };
    // Reads beyond 64 KB run on the drive in pieces and come back whole.
    for (const Case k : {Case{0, 1}, Case{16, 32}, Case{kSectors - 3, 3}, Case{100, 5}, Case{1, 100}, Case{7, 256}}) {
        for (const bool twelve : {false, true}) {
            // The same range goes through READ(12) as well as READ(10). The transfer length is in
            // bytes with a 2048-byte block size.
            Task t(twelve ? iscsi_read12_sync(c.get(), 0, k.lba, k.blocks * 2048, 2048, 0, 0, 0, 0, 0)
                          : iscsi_read10_sync(c.get(), 0, k.lba, k.blocks * 2048, 2048, 0, 0, 0, 0, 0));
            ASSERT_TRUE(t) << iscsi_get_error(c.get());
            ASSERT_EQ(t->status, SCSI_STATUS_GOOD) << "lba " << k.lba << " blocks " << k.blocks;
            const auto want = f.sectors(k.lba, k.blocks);
            ASSERT_EQ(std::vector<std::uint8_t>(t->datain.data, t->datain.data + t->datain.size), want)
                << "lba " << k.lba << " blocks " << k.blocks;
        }
    }
}

TEST(IscsiSession, CapacityIsTheContainersLastSector) {
    TargetFixture f;
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    Task t(iscsi_readcapacity10_sync(c.get(), 0, 0, 0));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->status, SCSI_STATUS_GOOD);
    auto* cap = static_cast<scsi_readcapacity10*>(scsi_datain_unmarshall(t.get()));
    ASSERT_NE(cap, nullptr);
    // For 600 sectors the last LBA is 599.
    EXPECT_EQ(cap->lba, kSectors - 1);
    EXPECT_EQ(cap->block_size, 2048u);

    Task t16(iscsi_readcapacity16_sync(c.get(), 0));
    ASSERT_TRUE(t16);
    ASSERT_EQ(t16->status, SCSI_STATUS_GOOD);
    auto* cap16 = static_cast<scsi_readcapacity16*>(scsi_datain_unmarshall(t16.get()));
    ASSERT_NE(cap16, nullptr);
    EXPECT_EQ(cap16->returned_lba, kSectors - 1);
    EXPECT_EQ(cap16->block_length, 2048u);
}

TEST(IscsiSession, RefusalsCarryTheirSense) {
    TargetFixture f;
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    std::vector<std::uint8_t> block(2048, 0x55);
    // A write to drive g must be refused with data protection.
    Task write(iscsi_write10_sync(c.get(), 0, 0, block.data(), 2048, 2048, 0, 0, 0, 0, 0));
    EXPECT_TRUE(check(write.get(), SCSI_SENSE_DATA_PROTECTION, 0x2700));

    // Only LUN 0 exists, so a command to LUN 1 is an illegal request.
    Task other_lun(iscsi_testunitready_sync(c.get(), 1));
    EXPECT_TRUE(check(other_lun.get(), SCSI_SENSE_ILLEGAL_REQUEST, 0x2500));

    Task past_end(iscsi_read10_sync(c.get(), 0, kSectors - 1, 2 * 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_TRUE(check(past_end.get(), SCSI_SENSE_MEDIUM_ERROR, 0x1100));
    // From LBA 599, two sectors were asked and one exists, so 2048 bytes are left over.
    EXPECT_EQ(past_end->residual, 2048u) << "one of the two sectors came";
    // A large read running off the end stops in its second piece, and says how much came.
    Task large_past_end(iscsi_read10_sync(c.get(), 0, kSectors - 40, 80 * 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_TRUE(check(large_past_end.get(), SCSI_SENSE_MEDIUM_ERROR, 0x1100));
    // 560 + 80 = 640 passes the end at 600. The 40 sectors from 560 arrive, leaving 40 * 2048 =
    // 81920 bytes unsent.
    EXPECT_EQ(large_past_end->residual, 40u * 2048);

    // An opcode the drive does not know.
    Task unknown(scsi_cdb_testunitready());
    // Overwriting the opcode of a TEST UNIT READY block sends a bare CDB with no data buffer.
    unknown->cdb[0] = 0xC7;
    ASSERT_NE(iscsi_scsi_command_sync(c.get(), 0, unknown.get(), nullptr), nullptr);
    EXPECT_TRUE(check(unknown.get(), SCSI_SENSE_ILLEGAL_REQUEST, 0x2000));
}

TEST(IscsiSession, EmptyDriveIsNotReady) {
    TargetFixture f;
    // Drive index 1 is the one the fixture names h, and it holds no container.
    f.runner.settle_empty(1);
    auto c = f.connect('h');
    ASSERT_TRUE(c);
    Task t(iscsi_testunitready_sync(c.get(), 0));
    EXPECT_TRUE(check(t.get(), SCSI_SENSE_NOT_READY, 0x3A00));
    // A read is refused with the same sense as the readiness test.
    Task read(iscsi_read10_sync(c.get(), 0, 16, 2048, 2048, 0, 0, 0, 0, 0));
    EXPECT_TRUE(check(read.get(), SCSI_SENSE_NOT_READY, 0x3A00));
}

TEST(IscsiSession, EachConnectionReportsItsOwnUnitAttentionOnce) {
    TargetFixture f;
    std::vector<Initiator> connections;
    for (int i = 0; i < 2; ++i) {
        // Connect without libiscsi's own TEST UNIT READY, which would take the attention.
        Initiator c(iscsi_create_context(kInitiator));
        iscsi_set_targetname(c.get(), f.target('g').c_str());
        iscsi_set_session_type(c.get(), ISCSI_SESSION_NORMAL);
        ASSERT_EQ(iscsi_connect_sync(c.get(), f.portal().c_str()), 0);
        ASSERT_EQ(iscsi_login_sync(c.get()), 0) << iscsi_get_error(c.get());
        connections.push_back(std::move(c));
    }
    for (auto& c : connections) {
        Task inquiry(iscsi_inquiry_sync(c.get(), 0, 0, 0, 36));
        // INQUIRY must not consume the attention that the next TEST UNIT READY reports.
        EXPECT_EQ(inquiry->status, SCSI_STATUS_GOOD) << "INQUIRY passes a pending attention";
        Task first(iscsi_testunitready_sync(c.get(), 0));
        EXPECT_TRUE(check(first.get(), SCSI_SENSE_UNIT_ATTENTION, 0x2900));
        Task second(iscsi_testunitready_sync(c.get(), 0));
        // The attention is reported once per connection, so the repeat passes.
        EXPECT_EQ(second->status, SCSI_STATUS_GOOD);
    }
    // A LUN reset on the first connection is news for the second only.
    ASSERT_EQ(iscsi_task_mgmt_lun_reset_sync(connections[0].get(), 0), 0) << iscsi_get_error(connections[0].get());
    // The reset reaches the drive exactly once.
    EXPECT_EQ(f.runner.resets, 1);
    Task own(iscsi_testunitready_sync(connections[0].get(), 0));
    // The connection that asked for the reset gets no attention from it.
    EXPECT_EQ(own->status, SCSI_STATUS_GOOD);
    Task others(iscsi_testunitready_sync(connections[1].get(), 0));
    EXPECT_TRUE(check(others.get(), SCSI_SENSE_UNIT_ATTENTION, 0x2900));
}

TEST(IscsiSession, NopOutIsEchoedAndLogoutEndsTheSession) {
    TargetFixture f;
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    struct Ping {
        bool answered = false;
        int status = -1;
        std::vector<std::uint8_t> echoed;
    } ping;
    std::vector<std::uint8_t> payload = {'p', 'i', 'n', 'g', 1, 2, 3};
    ASSERT_EQ(iscsi_nop_out_async(
                  c.get(),
                  [](iscsi_context*, int status, void* data, void* p) {
                      // The last argument of iscsi_nop_out_async comes back as p. The echoed data
                      // is copied because it belongs to libiscsi.
                      auto* ping = static_cast<Ping*>(p);
                      ping->answered = true;
                      ping->status = status;
                      if (auto* d = static_cast<iscsi_data*>(data)) ping->echoed.assign(d->data, d->data + d->size);
                  },
                  payload.data(), static_cast<int>(payload.size()), &ping),
              0);
    // Services the socket until the callback has run. With a -1 timeout, poll blocks until the
    // context's events occur.
    while (!ping.answered) {
        pollfd pfd{iscsi_get_fd(c.get()), static_cast<short>(iscsi_which_events(c.get())), 0};
        ASSERT_GE(poll(&pfd, 1, -1), 0);
        ASSERT_EQ(iscsi_service(c.get(), pfd.revents), 0) << iscsi_get_error(c.get());
    }
    EXPECT_EQ(ping.status, SCSI_STATUS_GOOD);
    // libiscsi hands in-data over with a NUL after it.
    ASSERT_GE(ping.echoed.size(), payload.size());
    EXPECT_EQ(std::vector<std::uint8_t>(ping.echoed.begin(), ping.echoed.begin() + payload.size()), payload);
    EXPECT_EQ(iscsi_logout_sync(c.get()), 0) << iscsi_get_error(c.get());
}

TEST(IscsiSession, ChapIsRequiredWhenConfigured) {
    // With credentials configured, a login with no CHAP, the wrong secret, or the wrong user must
    // each fail.
    TargetFixture f(ChapCredentials{"reader", "twelve-bytes-secret"});
    std::string error;
    EXPECT_FALSE(f.connect('g', nullptr, nullptr, &error)) << "login without CHAP";
    EXPECT_FALSE(f.connect('g', "reader", "wrong-secret-value")) << "wrong secret";
    EXPECT_FALSE(f.connect('g', "someone", "twelve-bytes-secret")) << "wrong user";
    auto c = f.connect('g', "reader", "twelve-bytes-secret", &error);
    ASSERT_TRUE(c) << error;
    // A read after the CHAP login proves the session works, with sector 70 matching the source.
    Task t(iscsi_read10_sync(c.get(), 0, 70, 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_EQ(t->status, SCSI_STATUS_GOOD);
    EXPECT_EQ(std::vector<std::uint8_t>(t->datain.data, t->datain.data + t->datain.size), f.sectors(70, 1));
}

TEST(IscsiSession, UnknownTargetIsRefusedAtLogin) {
    TargetFixture f;
    Initiator c(iscsi_create_context(kInitiator));
    // Only drives g and h are configured, so a login naming drive z must fail.
    iscsi_set_targetname(c.get(), "iqn.2026-12.org.quoplex:drive-z");
    iscsi_set_session_type(c.get(), ISCSI_SESSION_NORMAL);
    EXPECT_NE(iscsi_full_connect_sync(c.get(), f.portal().c_str(), 0), 0);
}

}  // namespace
}  // namespace qpx::iscsi::test
