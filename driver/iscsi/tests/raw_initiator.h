// A bare TCP initiator for sending the target what well-behaved initiators
// never send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdu.h"

namespace qpx::iscsi::test {

class RawInitiator {
public:
    explicit RawInitiator(std::uint16_t port);
    ~RawInitiator();

    void send_bytes(const std::vector<std::uint8_t>& bytes);
    // Sends `pdu`; a non-immediate request of the full feature phase gets
    // the session's next CmdSN, as the target expects.
    void send(const Pdu& pdu);
    // The next PDU, or nullopt once the target closed the connection.
    std::optional<Pdu> receive();
    // True when the target closes the connection (without sending more PDUs
    // than `allowed` first).
    bool closed_by_target(int allowed = 1);
    void close();

    // A login request for stage `current` going to `next` (with transit).
    static Pdu login(std::uint8_t current, std::uint8_t next, const std::vector<std::pair<std::string, std::string>>& keys);
    // A READ(10) command of `blocks` 2,048-byte blocks from `lba` on LUN 0.
    static Pdu read10(std::uint32_t tag, std::uint32_t lba, std::uint16_t blocks);
    // Logs in to `target` with no authentication; true on success.
    bool log_in(const std::string& target);
    // Logs in to `target` with one-way CHAP as `user` knowing `secret`; true
    // once the session is in full feature phase.
    bool log_in(const std::string& target, const std::string& user, const std::string& secret);

private:
    int socket_ = -1;
    std::uint32_t next_command_sn_ = 0;  // the login's CmdSN is 0
};

}  // namespace qpx::iscsi::test
