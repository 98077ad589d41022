/*
 * A blocking iSCSI client over one TCP connection to the loopback target, for hand-built PDUs. The
 * constructor connects. send_bytes writes raw bytes, and send encodes a Pdu, stamping a CmdSN on
 * numbered requests. receive decodes one PDU at a time with read_pdu. login builds login requests,
 * and the two log_in overloads use send and receive to take the connection to full feature phase,
 * either in one step or through a CHAP exchange. The socket and the CmdSN counter are the only
 * state the calls share.
 */
#include "raw_initiator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "bytes/byte_order.h"
#include "chap.h"
#include "pdu_stream.h"
#include "text_keys.h"

namespace qpx::iscsi::test {

RawInitiator::RawInitiator(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If socket() failed, the short-circuit skips connect and the same error is thrown.
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to the target");
}

RawInitiator::~RawInitiator() { close(); }

void RawInitiator::close() {
    // Resetting to -1 lets close run again, and from the destructor, without closing the
    // descriptor twice.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void RawInitiator::send_bytes(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        // Partial sends loop until every byte is out.
        const ssize_t n = ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;  // the target may already have closed
        at += static_cast<std::size_t>(n);
    }
}

std::optional<Pdu> RawInitiator::receive() {
    Pdu pdu;
    // Every result other than ok, whether end of stream or a malformed PDU, becomes nullopt. The 1
    // << 24 limit is passed to read_pdu for each PDU.
    if (read_pdu(socket_, 1 << 24, pdu) != ReadResult::ok) return std::nullopt;
    return pdu;
}

bool RawInitiator::closed_by_target(int allowed) {
    // Makes allowed + 1 blocking reads. With allowed = 1, one PDU followed by close gives true,
    // and two PDUs give false.
    for (int i = 0; i <= allowed; ++i)
        if (!receive()) return true;
    return false;
}

void RawInitiator::send(const Pdu& pdu) {
    const std::uint8_t op = pdu.opcode();
    // Only these request opcodes carry a CmdSN. Immediate ones and all others go out unchanged and
    // leave the counter alone.
    const bool numbered = op == opcode::scsi_command || op == opcode::task_management || op == opcode::nop_out ||
                          op == opcode::text || op == opcode::logout;
    if (!numbered || pdu.immediate()) {
        send_bytes(encode_pdu(pdu));
        return;
    }
    Pdu stamped = pdu;
    // Offset 24 holds CmdSN. Post-increment gives the first numbered request 0, then 1, and so on.
    stamped.set_field32(24, next_command_sn_++);
    send_bytes(encode_pdu(stamped));
}

Pdu RawInitiator::read10(std::uint32_t tag, std::uint32_t lba, std::uint16_t blocks) {
    Pdu p;
    p.set_opcode(opcode::scsi_command);
    p.bhs[1] = 0x80 | 0x40;  // final, read
    p.set_task_tag(tag);
    // Expected data transfer length in bytes: 3 blocks give 6144. The largest count, 65535, still
    // fits in 32 bits.
    p.set_field32(20, blocks * 2048u);
    // The CDB starts at byte 32. The LBA goes at CDB offset 2 (byte 34) and the length at offset 7
    // (byte 39).
    p.bhs[32] = 0x28;
    bytes::store_be32(p.bhs, 34, lba);
    bytes::store_be16(p.bhs, 39, blocks);
    return p;
}

Pdu RawInitiator::login(std::uint8_t current, std::uint8_t next,
                        const std::vector<std::pair<std::string, std::string>>& keys) {
    Pdu p;
    // The 0x40 bit of byte 0 is the iSCSI immediate flag.
    p.bhs[0] = 0x40 | opcode::login;
    // Transit bit plus stages: current 1 and next 3 give 0x80 | 0x04 | 0x03 = 0x87.
    p.bhs[1] = static_cast<std::uint8_t>(0x80 | current << 2 | next);
    p.bhs[8] = 0x80;  // ISID of a random-number type
    p.bhs[13] = 0x01;
    p.set_task_tag(1);
    for (const auto& [k, v] : keys) append_text(p.data, k, v);
    return p;
}

bool RawInitiator::log_in(const std::string& target) {
    send(login(1, 3, {{"InitiatorName", "iqn.2026-12.org.example:raw"}, {"SessionType", "Normal"},
                      {"TargetName", target}, {"HeaderDigest", "None"}, {"DataDigest", "None"}}));
    const auto answer = receive();
    // Status class and detail (bytes 36 and 37) must both be zero. Masking with 0x83 keeps the
    // transit bit and the next stage, so 0x83 means the target moved to stage 3.
    return answer && answer->opcode() == opcode::login_response && answer->bhs[36] == 0 && answer->bhs[37] == 0 &&
           (answer->bhs[1] & 0x83) == 0x83;
}

bool RawInitiator::log_in(const std::string& target, const std::string& user, const std::string& secret) {
    // The keys of a successful answer, or nullopt.
    const auto exchange = [this](const Pdu& request) -> std::optional<std::vector<TextPair>> {
        send(request);
        const auto answer = receive();
        if (!answer || answer->opcode() != opcode::login_response || answer->bhs[36] != 0 || answer->bhs[37] != 0)
            return std::nullopt;
        // Only answers with zero status reach here. Their data segment is returned as key-value
        // pairs.
        return parse_text(answer->data);
    };
    const auto value = [](const std::vector<TextPair>& keys, const std::string& name) -> std::string {
        for (const auto& [k, v] : keys)
            if (k == name) return v;
        // An absent key yields an empty string, which the later checks turn into failure.
        return {};
    };
    // Security stage: offering CHAP, with transit toward stage 1 set on every request that login
    // builds.
    if (!exchange(login(0, 1, {{"InitiatorName", "iqn.2026-12.org.example:raw"}, {"SessionType", "Normal"},
                               {"TargetName", target}, {"AuthMethod", "CHAP"}})))
        return false;
    // Asks for CHAP algorithm 5 and expects CHAP_C and CHAP_I in the answer.
    const auto challenge = exchange(login(0, 1, {{"CHAP_A", "5"}}));
    if (!challenge) return false;
    const auto bytes = parse_hex_value(value(*challenge, "CHAP_C"), 1024);
    const std::string identifier = value(*challenge, "CHAP_I");
    if (!bytes || identifier.empty()) return false;
    const auto response =
        chap_md5_response(static_cast<std::uint8_t>(std::stoul(identifier)), secret, *bytes);
    if (!exchange(login(0, 1, {{"CHAP_N", user}, {"CHAP_R", to_hex_value(response.data(), response.size())}})))
        return false;
    // The last step moves to stage 3 and is judged like the unauthenticated login.
    send(login(1, 3, {{"HeaderDigest", "None"}, {"DataDigest", "None"}}));
    const auto answer = receive();
    return answer && answer->opcode() == opcode::login_response && answer->bhs[36] == 0 && answer->bhs[37] == 0 &&
           (answer->bhs[1] & 0x83) == 0x83;
}

}  // namespace qpx::iscsi::test
