// Initiators that break the protocol get a refusal or a closed connection,
// and the target goes on serving the others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "bytes/byte_order.h"
#include "raw_initiator.h"
#include "target_fixture.h"

namespace qpx::iscsi::test {
namespace {

// The target still logs in a well-behaved initiator and reads for it.
void expect_still_serving(const TargetFixture& f) {
    // Opens a fresh connection to the fixture's target 'g'.
    auto c = f.connect('g');
    ASSERT_TRUE(c);
    // Reads 2,048 bytes at LBA 20 of LUN 0 in 2,048-byte blocks, then compares them with the
    // fixture's copy of that sector.
    Task t(iscsi_read10_sync(c.get(), 0, 20, 2048, 2048, 0, 0, 0, 0, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(std::vector<std::uint8_t>(t->datain.data, t->datain.data + t->datain.size), f.sectors(20, 1));
}

// The login status sits in bytes 36 and 37: the class in the high byte and the detail in the low
// byte, so 0x0201 is class 2, detail 1.
std::uint16_t login_status_of(const Pdu& p) { return bytes::load_be16(p.bhs, 36); }


TEST(HostileInitiator, LoginPhaseViolationsEndTheConnection) {
    TargetFixture f;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint16_t> status;  // the login response's status, when one comes
    };
    const std::string target = f.target('g');
    std::vector<Case> cases;
    {
        Pdu huge = RawInitiator::login(1, 3, {});
        auto bytes = encode_pdu(huge);
        // The header declares 16,777,215 data bytes. No response comes, and the connection is
        // closed.
        bytes::store_be24(bytes, 5, 0xFFFFFF);  // data segment far beyond 8,192 bytes
        cases.push_back({"data segment beyond the limit", bytes, std::nullopt});
    }
    // A SCSI command sent as the first PDU gets a login response with status 0x020B.
    cases.push_back({"a command before login", encode_pdu(RawInitiator::read10(5, 0, 1)), 0x020B});
    {
        Pdu bad = RawInitiator::login(1, 3, {});
        // The segment "noequals" ends with its NUL but has no '='.
        bad.data = {'n', 'o', 'e', 'q', 'u', 'a', 'l', 's', 0};
        cases.push_back({"key without a value", encode_pdu(bad), 0x0200});
    }
    cases.push_back({"no initiator name", encode_pdu(RawInitiator::login(1, 3, {{"TargetName", target}})), 0x0207});
    cases.push_back({"unknown target",
                     encode_pdu(RawInitiator::login(1, 3, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target + "x"}})),
                     0x0203});
    {
        // Offering only CRC32C leaves no header digest the target accepts, since its answer is
        // None.
        Pdu digest = RawInitiator::login(1, 3, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target},
                                                {"HeaderDigest", "CRC32C"}});
        cases.push_back({"digests only", encode_pdu(digest), 0x0200});
    }
    {
        // The current stage is 3 and the next stage is 1, so the login asks to go backwards.
        Pdu stages = RawInitiator::login(3, 1, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target}});
        cases.push_back({"stages backwards", encode_pdu(stages), 0x0200});
    }
    for (const Case& c : cases) {
        RawInitiator raw(f.listener->port());
        raw.send_bytes(c.bytes);
        const auto answer = raw.receive();
        if (c.status) {
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->opcode(), opcode::login_response) << c.what;
            EXPECT_EQ(login_status_of(*answer), *c.status) << c.what;
            // Bytes 14 and 15 of the response hold the session handle, which stays 0 because no
            // session was created.
            EXPECT_EQ(bytes::load_be16(answer->bhs, 14), 0) << c.what << ": no session";
        } else {
            EXPECT_FALSE(answer) << c.what;
        }
        EXPECT_TRUE(raw.closed_by_target(0)) << c.what;
    }
    // The refused initiators must not stop the target from serving a normal one.
    expect_still_serving(f);
}

TEST(HostileInitiator, LoginWithoutChapIsRefusedWhenChapIsRequired) {
    TargetFixture f(ChapCredentials{"reader", "twelve-bytes-secret"});
    const std::string target = f.target('g');
    struct Case {
        const char* what;
        Pdu login;
    };
    // With credentials configured, every path that skips the target's challenge is answered 0x0201
    // and closed. That includes a CHAP_R sent before any challenge was issued.
    const std::vector<Case> cases = {
        {"straight to the operational stage", RawInitiator::login(1, 3, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target}})},
        {"AuthMethod None only",
         RawInitiator::login(0, 1, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target}, {"AuthMethod", "None"}})},
        {"no AuthMethod at all", RawInitiator::login(0, 3, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target}})},
        {"a CHAP answer without a challenge",
         RawInitiator::login(0, 1, {{"InitiatorName", "iqn.x:y"}, {"TargetName", target}, {"AuthMethod", "CHAP"},
                                    {"CHAP_N", "reader"}, {"CHAP_R", "0x00112233445566778899aabbccddeeff"}})},
    };
    for (const Case& c : cases) {
        RawInitiator raw(f.listener->port());
        raw.send(c.login);
        const auto answer = raw.receive();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(login_status_of(*answer), 0x0201) << c.what;
        EXPECT_TRUE(raw.closed_by_target(0)) << c.what;
    }
}

TEST(HostileInitiator, FullFeatureViolations) {
    TargetFixture f;
    {
        RawInitiator raw(f.listener->port());
        ASSERT_TRUE(raw.log_in(f.target('g')));
        Pdu big = RawInitiator::read10(7, 0, 1);
        auto bytes = encode_pdu(big);
        // The target declared 8,192 bytes as its receive maximum. A PDU one byte larger closes the
        // connection with no answer.
        bytes::store_be24(bytes, 5, 8193);  // one byte beyond what the target declared
        raw.send_bytes(bytes);
        EXPECT_TRUE(raw.closed_by_target(0)) << "data segment over the negotiated maximum";
    }
    {
        RawInitiator raw(f.listener->port());
        ASSERT_TRUE(raw.log_in(f.target('g')));
        Pdu unknown;
        // 0x1C is an opcode the target does not handle. It gets a Reject with reason 0x05, and its
        // 48-byte header comes back as data with the opcode in the low six bits.
        unknown.set_opcode(0x1C);
        unknown.set_task_tag(9);
        raw.send(unknown);
        const auto reject = raw.receive();
        ASSERT_TRUE(reject);
        EXPECT_EQ(reject->opcode(), opcode::reject);
        EXPECT_EQ(reject->bhs[2], 0x05) << "command not supported";
        ASSERT_EQ(reject->data.size(), kBhsSize);
        EXPECT_EQ(reject->data[0] & 0x3F, 0x1C) << "the rejected header comes back";

        Pdu nop;
        // An immediate NOP-Out (0x40) with the final bit set (0x80) and no target transfer tag is
        // a ping. The target echoes it with the same tag and data.
        nop.bhs[0] = 0x40 | opcode::nop_out;
        nop.bhs[1] = 0x80;
        nop.set_task_tag(10);
        nop.set_field32(20, kNoTag);
        nop.data = {1, 2, 3, 4, 5};
        raw.send(nop);
        const auto echo = raw.receive();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->opcode(), opcode::nop_in);
        EXPECT_EQ(echo->task_tag(), 10u);
        EXPECT_EQ(echo->data, nop.data);

        // A READ beyond the largest transfer of one request is refused, not allocated.
        Pdu too_long = RawInitiator::read10(11, 16, 1);
        // An expected length of 0x7FFFFFFF is answered CHECK CONDITION. The sense sits behind the
        // 2-byte length in the response's data, so the key is at data[4] and the ASC 0x24 at
        // data[14].
        too_long.set_field32(20, 0x7FFFFFFF);
        raw.send(too_long);
        const auto refused = raw.receive();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->opcode(), opcode::scsi_response);
        EXPECT_EQ(refused->bhs[3], 0x02);
        ASSERT_GE(refused->data.size(), 2u + 13u);
        EXPECT_EQ(refused->data[2 + 2] & 0x0F, 0x05);
        EXPECT_EQ(refused->data[2 + 12], 0x24);
    }
    expect_still_serving(f);
}

// The PDU that ends command `tag` (a response, or Data-In with status), or
// nullopt when another PDU comes first or the connection ends.
std::optional<Pdu> final_pdu_of(RawInitiator& raw, std::uint32_t tag) {
    for (;;) {
        auto pdu = raw.receive();
        if (!pdu || pdu->task_tag() != tag) return std::nullopt;
        // Bit 0x01 of byte 1 marks a Data-In that carries the status.
        if (pdu->opcode() == opcode::scsi_response || (pdu->bhs[1] & 0x01) != 0) return pdu;
    }
}

TEST(HostileInitiator, CommandsOutsideTheCmdSnWindowAreDroppedUnanswered) {
    TargetFixture f;
    RawInitiator raw(f.listener->port());
    ASSERT_TRUE(raw.log_in(f.target('g')));
    raw.send(RawInitiator::read10(1, 16, 1));  // CmdSN 0
    const auto first = final_pdu_of(raw, 1);
    ASSERT_TRUE(first);
    // Bytes 28 and 32 carry ExpCmdSN and MaxCmdSN. After CmdSN 0, ExpCmdSN is 1.
    const std::uint32_t expected = first->field32(28), max = first->field32(32);
    ASSERT_EQ(expected, 1u);

    // The three CmdSNs tested are one and a thousand past MaxCmdSN, and one already used, since
    // expected − 1 is 0.
    for (const std::uint32_t command_sn : {max + 1, max + 1000, expected - 1}) {
        Pdu outside = RawInitiator::read10(2, 16, 1);
        outside.set_field32(24, command_sn);
        raw.send_bytes(encode_pdu(outside));
    }
    // The ping's echo is the next PDU: none of the commands was answered,
    // and ExpCmdSN has not moved.
    Pdu nop;
    nop.bhs[0] = 0x40 | opcode::nop_out;
    nop.bhs[1] = 0x80;
    nop.set_task_tag(10);
    nop.set_field32(20, kNoTag);
    raw.send(nop);
    const auto echo = raw.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->opcode(), opcode::nop_in);
    EXPECT_EQ(echo->task_tag(), 10u);
    EXPECT_EQ(echo->field32(28), expected);

    raw.send(RawInitiator::read10(3, 16, 1));  // CmdSN 1, in the window
    const auto last = final_pdu_of(raw, 3);
    ASSERT_TRUE(last);
    // Accepting CmdSN 1 moves ExpCmdSN from 1 to 2.
    EXPECT_EQ(last->field32(28), expected + 1);
}

// A READ moves no more than its CDB names; the residual tells the initiator
// how that compares with the length it expected.
TEST(HostileInitiator, ReadResidualsCompareTheCdbWithTheExpectedLength) {
    TargetFixture f;
    RawInitiator raw(f.listener->port());
    ASSERT_TRUE(raw.log_in(f.target('g')));
    struct Case {
        std::uint16_t blocks;
        std::uint32_t expected, bytes;
        std::uint8_t flag;  // 0x04 overflow, 0x02 underflow
        std::uint32_t residual;
    };
    std::uint32_t tag = 1;
    // The first command may meet the fresh drive's unit attention.
    raw.send(RawInitiator::read10(tag, 20, 1));
    ASSERT_TRUE(final_pdu_of(raw, tag++));
    // Each case is traced through the flags and residual. One block expecting 2,048 bytes is
    // exact. Two blocks expecting 2,048 send 2,048 and overflow by 2,048. One block expecting 0
    // sends nothing and overflows by 2,048. One block expecting 10,000 sends 2,048 and underflows
    // by 10,000 − 2,048 = 7,952. The residual is in bytes 44 to 47.
    for (const Case& c : {Case{1, 2048, 2048, 0, 0}, Case{2, 2048, 2048, 0x04, 2048}, Case{1, 0, 0, 0x04, 2048},
                          Case{1, 10000, 2048, 0x02, 7952}}) {
        Pdu read = RawInitiator::read10(tag, 20, c.blocks);
        read.set_field32(20, c.expected);
        raw.send(read);
        std::uint32_t bytes = 0;
        std::optional<Pdu> last;
        for (;;) {
            last = raw.receive();
            ASSERT_TRUE(last && last->task_tag() == tag) << c.blocks << " " << c.expected;
            bytes += static_cast<std::uint32_t>(last->data.size());
            if (last->opcode() == opcode::scsi_response || (last->bhs[1] & 0x01) != 0) break;
        }
        // A SCSI response's data segment holds sense, not read data, so it does not count toward
        // the bytes read.
        if (last->opcode() == opcode::scsi_response) bytes -= static_cast<std::uint32_t>(last->data.size());
        EXPECT_EQ(last->bhs[3], 0) << "GOOD, " << c.blocks << " " << c.expected;
        EXPECT_EQ(bytes, c.bytes) << c.blocks << " " << c.expected;
        EXPECT_EQ(last->bhs[1] & 0x06, c.flag) << c.blocks << " " << c.expected;
        EXPECT_EQ(last->field32(44), c.residual) << c.blocks << " " << c.expected;
        ++tag;
    }
}

// The process's user plus system CPU time, in milliseconds.
long process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds of user and system time are summed separately, then converted to
    // milliseconds.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

TEST(HostileInitiator, OutOfDescriptorsTheListenerRestsAndServesAgainAfterwards) {
    TargetFixture f;
    expect_still_serving(f);  // every thread the fixture needs is running
    // The initiators' sockets are made first, so that only the target's
    // accepts run short under the lowered limit.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The descriptors now open are counted from /proc/self/fd. Setting the soft limit to that
    // count leaves the listener's accept no free descriptor.
    const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(open_now);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(f.listener->port());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The connections complete in the kernel's backlog, even though the target cannot accept them
    // yet.
    for (int s : waiting) EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const long before = process_cpu_ms();
    // poll ignores a negative descriptor, so this call simply waits one second.
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 1000);
    const long spent = process_cpu_ms() - before;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The soft limit is restored before the check, so a failed check does not leave the process
    // short of descriptors.
    EXPECT_LT(spent, 100) << "the listener spins while it cannot accept";

    for (int s : waiting) ::close(s);
    expect_still_serving(f);
}

TEST(HostileInitiator, DisconnectsMidPduAndMidReadLeaveTheTargetServing) {
    TargetFixture f;
    {
        RawInitiator raw(f.listener->port());
        auto bytes = encode_pdu(RawInitiator::login(1, 3, {{"InitiatorName", "iqn.x:y"}}));
        // The 30 bytes sent are part of a 48-byte header, after which the socket closes.
        bytes.resize(30);  // half a header
        raw.send_bytes(bytes);
    }
    {
        RawInitiator raw(f.listener->port());
        ASSERT_TRUE(raw.log_in(f.target('g')));
        // Eight reads of 32 blocks each (65,536 bytes apiece) are sent, and then the socket closes
        // without reading any Data-In.
        for (std::uint32_t tag = 1; tag <= 8; ++tag) raw.send(RawInitiator::read10(tag, 16 + tag, 32));
        // Gone before the Data-In arrives.
    }
    expect_still_serving(f);
    f.listener->stop();  // returns with every connection's reads ended
}

}  // namespace
}  // namespace qpx::iscsi::test
