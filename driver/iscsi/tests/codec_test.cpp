// The pieces under the sessions: PDU framing, text keys, CHAP and the wire
// form of the drives' answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bytes/byte_order.h"
#include "chap.h"
#include "operational_parameters.h"
#include "pdu_stream.h"
#include "qpx/driver/srb_status.h"
#include "text_keys.h"
#include "wire/sense.h"
#include "wire_status.h"

namespace qpx::iscsi {
namespace {

// A connected UNIX stream pair: tests write to fd[1] and read from fd[0]. A test that closes fd[1]
// early sets it to -1 so the destructor does not close it twice.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        if (fd[1] >= 0) ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

// The 8 AHS bytes declare 2 words, and the 5 data bytes pad to 8, giving 48 + 8 + 8 bytes. The
// last three bytes are the zero padding.
TEST(PduCodec, FramesAhsAndPaddedDataAndReadsThemBack) {
    Pdu p;
    p.set_opcode(opcode::nop_out);
    p.set_task_tag(0x01020304);
    p.set_lun(0x0001000000000000);
    p.ahs = {1, 2, 3, 4, 5, 6, 7, 8};
    p.data = {'a', 'b', 'c', 'd', 'e'};
    const auto wire = encode_pdu(p);
    ASSERT_EQ(wire.size(), 48u + 8u + 8u);
    EXPECT_EQ(wire[4], 2) << "AHS length in words";
    EXPECT_EQ(bytes::load_be24(wire, 5), 5u) << "data length without padding";
    EXPECT_EQ(bytes::load_be32(wire, 16), 0x01020304u);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.end() - 3, wire.end()), (std::vector<std::uint8_t>{0, 0, 0}));

    SocketPair s;
    ASSERT_EQ(::write(s.fd[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    Pdu back;
    // Reading the frame back gives the AHS and the data without their padding.
    ASSERT_EQ(read_pdu(s.fd[0], 8192, back), ReadResult::ok);
    EXPECT_EQ(back.ahs, p.ahs);
    EXPECT_EQ(back.data, p.data);
    EXPECT_EQ(back.lun(), p.lun());
}

// A 100-byte segment against a limit of 99 is refused. The cuts fall in four places: before
// anything, inside the header, after the header alone, and one pad byte short. Each must report
// the connection as closed.
TEST(PduCodec, RefusesOverlongSegmentsAndNoticesTruncation) {
    Pdu p;
    p.data.assign(100, 7);
    const auto wire = encode_pdu(p);
    {
        SocketPair s;
        ASSERT_EQ(::write(s.fd[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
        Pdu back;
        // The scope closes both descriptors before the truncation cases begin.
        EXPECT_EQ(read_pdu(s.fd[0], 99, back), ReadResult::too_long);
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{48}, wire.size() - 1}) {
        SocketPair s;
        ASSERT_EQ(::write(s.fd[1], wire.data(), cut), static_cast<ssize_t>(cut));
        ::close(s.fd[1]);
        s.fd[1] = -1;
        Pdu back;
        EXPECT_EQ(read_pdu(s.fd[0], 8192, back), ReadResult::closed) << "cut at " << cut;
    }
}

TEST(TextKeys, ParsesPairsAndRefusesMalformedSegments) {
    // The explicit length of 13 keeps the embedded NULs. A value may be empty or contain '='.
    const std::string good("A=1\0B=\0C=x=y\0", 13);
    const auto pairs = parse_text(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<TextPair>{{"A", "1"}, {"B", ""}, {"C", "x=y"}}));
    // The three bad segments are a pair without its terminating NUL, a key without '=', and an
    // empty key.
    for (const std::string& bad : {std::string("A=1"), std::string("A\0", 2), std::string("=1\0", 3)}) {
        EXPECT_FALSE(parse_text(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size())))
            << bad;
    }
    // The checks cover eleven digits, a trailing letter, and a value above the optional bound of
    // 65,535, each of which must be refused.
    EXPECT_EQ(parse_number("262144"), 262144u);
    EXPECT_FALSE(parse_number("99999999999"));
    EXPECT_FALSE(parse_number("12a"));
    EXPECT_FALSE(parse_number("70000", 65535));
}

// The answers cover several rules. The digest list is answered None. MaxBurstLength is lowered to
// 262,144. InitialR2T is forced Yes, ImmediateData No and ErrorRecoveryLevel 0. The unknown X- key
// is answered NotUnderstood. MaxRecvDataSegmentLength and InitiatorName get no answer, though the
// former is recorded in the parameters.
TEST(OperationalKeys, AnswersAsTheResultFunctionsSay) {
    SessionParameters p;
    const auto a = negotiate_operational({{"HeaderDigest", "CRC32C,None"},
                                          {"MaxRecvDataSegmentLength", "65536"},
                                          {"MaxBurstLength", "16776192"},
                                          {"FirstBurstLength", "4096"},
                                          {"InitialR2T", "No"},
                                          {"ImmediateData", "Yes"},
                                          {"ErrorRecoveryLevel", "2"},
                                          {"X-vendor.key", "1"},
                                          {"InitiatorName", "iqn.x:y"}},
                                         p);
    EXPECT_TRUE(a.refusal.empty());
    EXPECT_EQ(a.answers, (std::vector<TextPair>{{"HeaderDigest", "None"},
                                                {"MaxBurstLength", "262144"},
                                                {"FirstBurstLength", "4096"},
                                                {"InitialR2T", "Yes"},
                                                {"ImmediateData", "No"},
                                                {"ErrorRecoveryLevel", "0"},
                                                {"X-vendor.key", "NotUnderstood"}}));
    EXPECT_EQ(p.initiator_max_recv_data_segment, 65536u);
    EXPECT_EQ(p.max_burst, 262144u);

    SessionParameters q;
    // A receive length of 100, or a data digest list offering only CRC32C, must produce a refusal.
    EXPECT_FALSE(negotiate_operational({{"MaxRecvDataSegmentLength", "100"}}, q).refusal.empty());
    EXPECT_FALSE(negotiate_operational({{"DataDigest", "CRC32C"}}, q).refusal.empty());
}

TEST(Chap, Md5ResponseIsTheDigestOfIdentifierSecretAndChallenge) {
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72 (RFC 1321): identifier 'a', secret "b", challenge "c".
    const auto digest = chap_md5_response('a', "b", {'c'});
    EXPECT_EQ(to_hex_value(digest.data(), digest.size()), "0x900150983cd24fb0d6963f7d28e17f72");

    // A response matches only with the same secret, all 16 digest bytes and valid hex. The checks
    // for the wrong secret, 15 bytes and "0xzz" each show one of these failing.
    ChapChallenge c = make_chap_challenge();
    const auto right = chap_md5_response(c.identifier, "secret-of-12b",
                                         std::vector<std::uint8_t>(c.challenge.begin(), c.challenge.end()));
    EXPECT_TRUE(chap_response_matches(c, "secret-of-12b", to_hex_value(right.data(), right.size())));
    EXPECT_FALSE(chap_response_matches(c, "secret-of-12c", to_hex_value(right.data(), right.size())));
    EXPECT_FALSE(chap_response_matches(c, "secret-of-12b", to_hex_value(right.data(), 15)));
    EXPECT_FALSE(chap_response_matches(c, "secret-of-12b", "0xzz"));
    // The offer list is split at commas into whole numbers, so "7,55" does not offer 5.
    EXPECT_TRUE(chap_offers_md5("7,5"));
    EXPECT_FALSE(chap_offers_md5("7,55"));
}

TEST(WireStatus, MapsTheDrivesAnswersOntoTheWire) {
    std::array<std::uint8_t, 18> sense{};
    std::vector<std::uint8_t> data(4 * 2048);
    driver::ScsiRequest r;
    r.cdb = {0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 4, 0};  // READ(10) of 4 sectors at 256
    r.data = data;
    r.sense = sense;

    // The drive's short read (NO SENSE after three sectors) becomes 3/11/00 naming sector 259.
    r.status = driver::SrbStatus::error_with_sense;
    r.scsi_status = driver::kScsiCheckCondition;
    r.transferred = 3 * 2048;
    wire::write_fixed_sense(sense, {driver::sense::kNoSense, driver::sense::kAscNone});
    WireStatus w = wire_status_of(r);
    EXPECT_EQ(w.status, driver::kScsiCheckCondition);
    EXPECT_EQ(w.data_bytes, 3u * 2048);
    ASSERT_EQ(w.sense.size(), 18u);
    // 0xF0 is the fixed-format response code 0x70 with the valid bit 0x80 set, which makes bytes 3
    // to 6 the information field holding the sector.
    EXPECT_EQ(w.sense[0], 0xF0) << "valid bit";
    EXPECT_EQ(w.sense[2], 0x03);
    EXPECT_EQ(w.sense[12], 0x11);
    EXPECT_EQ(bytes::load_be32(w.sense, 3), 259u);

    struct Case {
        driver::SrbStatus status;
        std::uint8_t scsi_status, key, asc;
    };
    // Each status is checked in turn. invalid_request gives CHECK CONDITION with 5/20. busy gives
    // 0x08 with no sense. error and selection_timeout fall to the default 4/00. r.transferred
    // still holds 3 × 2,048 bytes, so each zero data count shows the count is cleared.
    for (const Case c : {Case{driver::SrbStatus::invalid_request, 0x02, 0x05, 0x20},
                         Case{driver::SrbStatus::busy, 0x08, 0, 0},
                         Case{driver::SrbStatus::error, 0x02, 0x04, 0x00},
                         Case{driver::SrbStatus::selection_timeout, 0x02, 0x04, 0x00}}) {
        r.status = c.status;
        w = wire_status_of(r);
        EXPECT_EQ(w.status, c.scsi_status) << int(c.status);
        EXPECT_EQ(w.data_bytes, 0u);
        if (c.key) {
            ASSERT_EQ(w.sense.size(), 18u);
            EXPECT_EQ(w.sense[2], c.key);
            EXPECT_EQ(w.sense[12], c.asc);
        } else {
            EXPECT_TRUE(w.sense.empty());
        }
    }
}

}  // namespace
}  // namespace qpx::iscsi
