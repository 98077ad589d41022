// The port protocol's messages: what one side encodes the other decodes
// unchanged, and answers that do not fit their request are refused.
#include <gtest/gtest.h>

#include "client/port_protocol.h"

namespace qpx::devices::protocol {
namespace {

TEST(PortProtocol, RequestsSurviveTheWire) {
    PassThroughRequest read;
    read.bus = 1;
    read.target = 5;
    read.cdb_length = 10;
    // Only the first 10 of the 16 CDB bytes are listed and the rest stay 0. The whole array is
    // compared, not just cdb_length bytes.
    read.cdb = {0x28, 0, 0, 0, 1, 2, 0, 0, 32, 0};
    // The direction is out, so the body carries exactly data_length (3) data-out bytes after the
    // fixed fields.
    read.direction = Direction::out;
    read.sense_length = 18;
    read.timeout_seconds = 10;
    read.data_length = 3;
    read.data_out = {7, 8, 9};
    const DecodedRequest p = decode_request(encode_request(read));
    ASSERT_EQ(p.status, Status::ok);
    const auto& got = std::get<PassThroughRequest>(p.body);
    EXPECT_EQ(got.bus, 1);
    EXPECT_EQ(got.target, 5);
    EXPECT_EQ(got.cdb, read.cdb);
    EXPECT_EQ(got.direction, Direction::out);
    EXPECT_EQ(got.sense_length, 18);
    EXPECT_EQ(got.timeout_seconds, 10u);
    EXPECT_EQ(got.data_out, read.data_out);

    // This request has output length 28 and a four-byte control buffer, which decodes as the rest
    // of the body.
    const DecodedRequest m = decode_request(encode_request(MiniportRequest{28, {1, 2, 3, 4}}));
    ASSERT_EQ(m.status, Status::ok);
    EXPECT_EQ(std::get<MiniportRequest>(m.body).output_length, 28u);
    EXPECT_EQ(std::get<MiniportRequest>(m.body).buffer, (std::vector<std::uint8_t>{1, 2, 3, 4}));

    const DecodedRequest o = decode_request(encode_request(OpenRequest{DeviceKind::drive, 3, 2, 1, 0}));
    ASSERT_EQ(o.status, Status::ok);
    EXPECT_EQ(std::get<OpenRequest>(o.body).port, 3);
    EXPECT_EQ(std::get<OpenRequest>(o.body).bus, 2);
}

TEST(PortProtocol, RequestFieldsAreCheckedAgainstTheBytesReceived) {
    PassThroughRequest in;
    in.cdb_length = 6;
    in.direction = Direction::in;
    in.data_length = 2048;
    // With direction in, no data bytes follow, so this body is 34 fixed bytes: version, function,
    // bus, target and lun at 0..4, CDB length at 5, CDB at 6..21, direction at 22, sense length at
    // 23, reserved at 24..25, time-out at 26..29 and data length at 30..33. The cases below alter
    // bytes 5 and 22.
    auto body = encode_request(in);
    // Returns a copy of the encoded body with the byte at `at` set to `v`.
    auto with_byte = [&](std::size_t at, std::uint8_t v) {
        auto b = body;
        b[at] = v;
        return b;
    };
    auto extra = body;
    extra.push_back(0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
        Status expected;
    } cases[] = {
        {"as sent", body, Status::ok},
        {"byte left over", extra, Status::malformed},
        {"cut short", std::vector<std::uint8_t>(body.begin(), body.end() - 1), Status::malformed},
        {"CDB length 17", with_byte(5, 17), Status::malformed},
        {"direction 3", with_byte(22, 3), Status::malformed},
        {"data-in carries bytes", [&] {
             // Direction in (1) with one byte appended is refused, because a data-in request
             // carries no data bytes.
             auto b = body;
             b[22] = 1;
             b.push_back(1);
             return b;
         }(), Status::malformed},
        {"open of kind 3", {kVersion, 1, 3, 0, 0, 0, 0}, Status::malformed},
        {"get-address with bytes", {kVersion, 4, 0}, Status::malformed},
        {"version 2", {2, 4}, Status::bad_version},
        {"function 0", {kVersion, 0}, Status::unknown_function},
    };
    // Only the status of each decode is compared. Kind 3 is neither port nor drive, and function 0
    // is refused as unknown rather than malformed.
    for (const auto& c : cases) EXPECT_EQ(decode_request(c.body).status, c.expected) << c.what;
}

TEST(PortProtocol, RepliesThatDoNotFitAreRefused) {
    PassThroughReply answer;
    answer.srb_status = 0x84;
    answer.scsi_status = 2;
    answer.sense = std::vector<std::uint8_t>(18, 6);
    answer.transferred = 4;
    answer.data_in = {1, 2, 3, 4};
    // The encoded body is version, function, status, SRB status, SCSI status, sense length at 5,
    // reserved, and transferred (le32) at 7..10. Then come 18 sense bytes and 4 data bytes, 33
    // bytes in all.
    const auto body = encode_reply({Function::pass_through, Status::ok, answer});
    Reply r;
    ASSERT_TRUE(decode_reply(body, Function::pass_through, r));
    EXPECT_EQ(std::get<PassThroughReply>(r.body).sense, answer.sense);
    EXPECT_EQ(std::get<PassThroughReply>(r.body).data_in, answer.data_in);

    // Function byte 3 does not match the expected miniport, so the decode fails even though the
    // body is well formed.
    EXPECT_FALSE(decode_reply(body, Function::miniport, r)) << "another function";
    auto long_sense = body;
    long_sense[5] = 200;  // more sense than the body holds
    EXPECT_FALSE(decode_reply(long_sense, Function::pass_through, r));
    const auto address = encode_reply({Function::get_address, Status::ok, AddressReply{1, 2, 3, 0}});
    auto bad_length = address;
    // Byte 3 is the low byte of the address length, which must be 8.
    bad_length[3] = 9;
    EXPECT_FALSE(decode_reply(bad_length, Function::get_address, r));
    EXPECT_TRUE(decode_reply(address, Function::get_address, r));
    // A status-only reply with function byte 3 decodes when pass_through is expected, and its
    // status is kept in r.
    EXPECT_TRUE(decode_reply(encode_status_reply(3, Status::not_open), Function::pass_through, r));
    EXPECT_EQ(r.status, Status::not_open);
    // Status byte 200 is not a Status value.
    const std::vector<std::uint8_t> unknown_status = {kVersion, 3, 200};
    EXPECT_FALSE(decode_reply(unknown_status, Function::pass_through, r)) << "unknown status";
}

// The host sends a pass-through reply's head and the drive's data as two
// pieces; a client reads the data where it lies in the body.
TEST(PortProtocol, PassThroughHeadAndDataMakeTheWholeReply) {
    PassThroughReply answer;
    answer.srb_status = 1;
    answer.transferred = 4;
    answer.data_in = {5, 6, 7, 8};
    const auto whole = encode_reply({Function::pass_through, Status::ok, answer});
    auto pieces = encode_pass_through_head(answer);
    // The head followed by the data-in bytes is the whole reply, byte for byte, so the host can
    // send the two as separate pieces of one frame.
    pieces.insert(pieces.end(), answer.data_in.begin(), answer.data_in.end());
    EXPECT_EQ(pieces, whole);

    PassThroughReply head;
    std::span<const std::uint8_t> data;
    ASSERT_TRUE(decode_pass_through_reply(whole, head, data));
    EXPECT_EQ(head.srb_status, 1);
    EXPECT_EQ(head.transferred, 4u);
    EXPECT_TRUE(head.data_in.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), answer.data_in);
    // The span must point at the last four bytes of `whole` itself, which shows the data was not
    // copied.
    EXPECT_EQ(data.data(), whole.data() + whole.size() - 4) << "read in place, not copied";

    auto long_sense = whole;
    long_sense[5] = 200;
    EXPECT_FALSE(decode_pass_through_reply(long_sense, head, data));
    // A not_open status reply and a get-address reply are both refused, because only an ok
    // pass-through reply decodes here.
    EXPECT_FALSE(decode_pass_through_reply(encode_status_reply(3, Status::not_open), head, data));
    EXPECT_FALSE(decode_pass_through_reply(encode_reply({Function::get_address, Status::ok, AddressReply{}}), head, data));
}

}  // namespace
}  // namespace qpx::devices::protocol
