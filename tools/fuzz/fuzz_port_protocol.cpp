// libFuzzer target: the port protocol's decoders, which read what a client
// sends the port host and what the host answers a client. The input is one
// frame body. A request the host accepts keeps every limit the host relies
// on, and encodes back to a body that decodes to the same request; a reply
// a client accepts stays inside the body and survives the same round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "client/port_protocol.h"

namespace {

namespace proto = qpx::devices::protocol;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_port_protocol: %s\n", what);
    std::abort();
}

void check_request_limits(const proto::RequestBody& body) {
    if (const auto* p = std::get_if<proto::PassThroughRequest>(&body)) {
        if (p->cdb_length > proto::kMaxCdb) fail("CDB length beyond the CDB");
        if (p->data_length > proto::kMaxTransfer) fail("data length beyond the largest transfer");
        if (p->sense_length > proto::kMaxSense) fail("sense length beyond the largest sense");
        const std::size_t out = p->direction == proto::Direction::out ? p->data_length : 0;
        if (p->data_out.size() != out) fail("data-out bytes differ from the data length");
        if (p->direction != proto::Direction::none && p->direction != proto::Direction::in &&
            p->direction != proto::Direction::out)
            fail("unknown direction accepted");
    } else if (const auto* m = std::get_if<proto::MiniportRequest>(&body)) {
        if (m->buffer.size() > proto::kMaxControlBuffer) fail("control buffer beyond its limit");
    }
}

void round_trip_request(std::span<const std::uint8_t> body) {
    const proto::DecodedRequest first = proto::decode_request(body);
    if (first.status != proto::Status::ok) return;
    check_request_limits(first.body);
    const std::vector<std::uint8_t> encoded = proto::encode_request(first.body);
    const proto::DecodedRequest second = proto::decode_request(encoded);
    if (second.status != proto::Status::ok) fail("a re-encoded request is refused");
    if (second.function != first.function) fail("a re-encoded request changed its function");
    if (proto::encode_request(second.body) != encoded) fail("a request does not survive a round trip");
}

void round_trip_replies(std::span<const std::uint8_t> body) {
    for (const proto::Function f : {proto::Function::open, proto::Function::miniport, proto::Function::pass_through,
                                    proto::Function::get_address}) {
        proto::Reply reply;
        if (!proto::decode_reply(body, f, reply)) continue;
        const std::vector<std::uint8_t> encoded = proto::encode_reply(reply);
        proto::Reply again;
        if (!proto::decode_reply(encoded, f, again)) fail("a re-encoded reply is refused");
        if (proto::encode_reply(again) != encoded) fail("a reply does not survive a round trip");
        if (const auto* p = std::get_if<proto::PassThroughReply>(&reply.body)) {
            if (p->transferred > proto::kMaxTransfer) fail("transferred beyond the largest transfer");
            if (p->sense.size() > proto::kMaxSense) fail("sense beyond its limit");
        }
    }
    proto::PassThroughReply head;
    std::span<const std::uint8_t> data_in;
    if (proto::decode_pass_through_reply(body, head, data_in)) {
        if (!data_in.empty() && (data_in.data() < body.data() || data_in.data() + data_in.size() > body.data() + body.size()))
            fail("data-in points outside the body");
        if (!head.data_in.empty()) fail("data-in copied although it stays in the body");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > proto::kMaxFrameBody) return 0;  // the frame reader refuses these before decoding
    // Exact-size copy: a read behind the body is caught.
    const std::vector<std::uint8_t> body(data, data + size);
    round_trip_request(body);
    round_trip_replies(body);
    return 0;
}
