/*
 * Serves one iSCSI connection: it logs in, then reads PDUs on the calling thread and handles each
 * by opcode, while a responder thread sends the answers of reads the drive queue has finished.
 * Tasks live in tasks_ keyed by initiator task tag under tasks_mutex_. A read counts as queued
 * from start() until the responder takes it off answers_, or until finish() or end_tasks sees it
 * aborted. Task management and logout go through end_tasks(), which waits for that flag to clear
 * before erasing tasks. Every PDU goes out through send(), which stamps the sequence numbers under
 * write_mutex_ and stops all writing after the first failure.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "bytes/byte_order.h"
#include "pdu_stream.h"
#include "qpx/driver/adapter_layout.h"
#include "qpx/driver/srb_status.h"
#include "text_keys.h"
#include "wire/opcodes.h"
#include "wire/sense.h"
#include "wire_status.h"

namespace qpx::iscsi {
namespace {

namespace sense = driver::sense;

// Number of CmdSNs accepted past ExpCmdSN: MaxCmdSN is advertised as ExpCmdSN + 15, and a
// connection holds at most twice this many tasks, 32.
constexpr std::uint32_t kCommandWindow = 16;

namespace reject_reason {
constexpr std::uint8_t protocol_error = 0x04;
constexpr std::uint8_t command_not_supported = 0x05;
constexpr std::uint8_t invalid_pdu_field = 0x09;
}  // namespace reject_reason

namespace tmf {
constexpr std::uint8_t abort_task = 1;
constexpr std::uint8_t abort_task_set = 2;
constexpr std::uint8_t clear_task_set = 4;
constexpr std::uint8_t logical_unit_reset = 5;
constexpr std::uint8_t complete = 0;
constexpr std::uint8_t no_such_task = 1;
constexpr std::uint8_t no_such_lun = 2;
constexpr std::uint8_t not_supported = 5;
}  // namespace tmf


// Flag bits of BHS byte 1: the write bit of a SCSI Command, and the final, status, underflow and
// overflow bits of a Data-In.
constexpr std::uint8_t kCommandWrite = 0x20;
constexpr std::uint8_t kDataInFinal = 0x80;
constexpr std::uint8_t kDataInStatus = 0x01;
constexpr std::uint8_t kResidualUnderflow = 0x02;
constexpr std::uint8_t kResidualOverflow = 0x04;

// Answers the target gives itself, written into the task as a drive would.
void answer_check_condition(ScsiTask& t, std::uint8_t key, std::uint8_t asc) {
    // Sets no data and a CHECK CONDITION with fixed sense, so respond() sends a SCSI Response
    // carrying sense and a residual of the whole expected length.
    t.request.status = driver::SrbStatus::error_with_sense;
    t.request.scsi_status = driver::kScsiCheckCondition;
    t.request.transferred = 0;
    wire::write_fixed_sense(t.sense, {key, asc});
}

// Serial number order with wrap-around: a=0xFFFFFFFF, b=0 gives a-b=0xFFFFFFFF, which is -1 as
// int32, so a comes before b.
bool serial_before(std::uint32_t a, std::uint32_t b) { return a != b && static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

Connection::Connection(TargetContext& target, int socket, std::uint64_t id)
    : target_(target), socket_(socket), id_(id), login_(std::make_unique<LoginExchange>(target)) {}

Connection::~Connection() {
    // attached_ is set only after a successful login to a drive rather than discovery, so each
    // attach has exactly one detach.
    if (attached_) target_.queue.runner().detach(id_, drive_);
}

void Connection::serve() {
    // A failed login returns before attach and before the responder thread exists, so there is
    // nothing to stop.
    if (!log_in()) return;
    if (!discovery_) {
        target_.queue.runner().attach(id_, drive_);
        attached_ = true;
    }
    start_responder();
    full_feature_phase();
    // Reads of a vanished initiator run to their end: aborting would close
    // the medium under the drive's other connections.
    end_tasks(false, 0, Ending::wait);
    // Joined only after end_tasks has waited out every queued read, so no finish() can push onto
    // answers_ once the responder is gone.
    stop_responder();
}

void Connection::start_responder() {
    // The thread uses this object and must be joined by stop_responder() before the connection is
    // destroyed.
    responder_ = std::thread([this] { run_responder(); });
}

void Connection::stop_responder() {
    {
        // Set under the lock so the responder's wait predicate cannot miss it between its check
        // and its sleep.
        std::lock_guard lock(tasks_mutex_);
        responder_stopping_ = true;
    }
    answer_ready_.notify_all();
    if (responder_.joinable()) responder_.join();
}

void Connection::run_responder() {
    std::unique_lock lock(tasks_mutex_);
    for (;;) {
        answer_ready_.wait(lock, [this] { return responder_stopping_ || !answers_.empty(); });
        // The thread returns only when stopping and answers_ is empty, so answers already queued
        // still go out first.
        if (answers_.empty()) return;
        ScsiTask& t = *answers_.front();
        answers_.pop_front();
        // A task ended by task management before its answer went out gets none.
        if (!t.aborted) {
            // The lock is released while writing so finish() and end_tasks() can proceed; the task
            // stays alive because it is erased only here or by end_tasks, which waits until queued
            // is false.
            lock.unlock();
            respond(t);
            lock.lock();
        }
        t.queued = false;
        // An aborted task is left for end_tasks to erase once it sees queued cleared here.
        if (!t.aborted) tasks_.erase(t.tag);
        task_ended_.notify_all();
    }
}

bool Connection::log_in() {
    bool first = true;
    for (;;) {
        Pdu request;
        if (read_pdu(socket_, kTargetMaxRecvDataSegment, request) != ReadResult::ok) return false;
        if (first) {
            // The first login PDU seeds StatSN from its ExpStatSN field and ExpCmdSN from its
            // CmdSN; each login response then advances StatSN by one.
            stat_sn_ = request.field32(28);
            exp_cmd_sn_ = request.field32(24);
            first = false;
        }
        Pdu response = login_->answer(request, stat_sn_, exp_cmd_sn_, exp_cmd_sn_ + kCommandWindow - 1);
        ++stat_sn_;
        if (!write_pdu(socket_, response)) return false;
        if (login_->state() == LoginState::failed) return false;
        if (login_->state() == LoginState::full_feature) break;
    }
    discovery_ = login_->discovery();
    // Only a normal session names a drive; a discovery session keeps drive_ unused.
    if (!discovery_) drive_ = login_->drive()->drive;
    parameters_ = login_->parameters();
    return true;
}

void Connection::full_feature_phase() {
    for (;;) {
        Pdu pdu;
        const ReadResult got = read_pdu(socket_, kTargetMaxRecvDataSegment, pdu);
        if (got != ReadResult::ok) return;  // a segment beyond our limit ends the connection too
        if (!handle(pdu)) return;
        // Checked after each PDU so a write failure from the responder thread also ends this loop;
        // send() shuts the socket down, which ends a blocked read too.
        std::lock_guard lock(write_mutex_);
        if (write_failed_) return;
    }
}

bool Connection::note_command_sn(const Pdu& pdu) {
    // Immediate PDUs neither consume nor advance CmdSN.
    if (pdu.immediate()) return true;
    const std::uint32_t command_sn = pdu.field32(24);
    std::uint32_t expected = exp_cmd_sn_;
    // In serial arithmetic: before ExpCmdSN, or after MaxCmdSN.
    if (command_sn - expected >= kCommandWindow) return false;
    // Only the expected CmdSN advances ExpCmdSN; a later one in the window is accepted without
    // moving it. The value is atomic because send() reads it on the responder thread.
    if (command_sn == expected) exp_cmd_sn_.compare_exchange_strong(expected, expected + 1);
    return true;
}

bool Connection::handle(const Pdu& pdu) {
    switch (pdu.opcode()) {
        case opcode::scsi_command:
            // A CmdSN outside the window drops the PDU silently while the connection goes on.
            if (!note_command_sn(pdu)) return true;
            if (discovery_) {
                reject(pdu, reject_reason::protocol_error);
                return true;
            }
            scsi_command(pdu);
            return true;
        case opcode::task_management:
            if (!note_command_sn(pdu)) return true;
            if (discovery_) {
                reject(pdu, reject_reason::protocol_error);
                return true;
            }
            task_management(pdu);
            return true;
        case opcode::nop_out:
            if (!note_command_sn(pdu)) return true;
            nop_out(pdu);
            return true;
        case opcode::text:
            if (!note_command_sn(pdu)) return true;
            text_request(pdu);
            return true;
        case opcode::data_out:
            // No R2T is ever sent and immediate data is off: unsolicited data is dropped.
            return true;
        case opcode::logout:
            if (!note_command_sn(pdu)) return true;
            logout(pdu);
            // Returning false ends the full feature phase once the logout is answered.
            return false;
        case opcode::login:
            // A login PDU during the full feature phase is rejected and ends the connection.
            reject(pdu, reject_reason::protocol_error);
            return false;
        default:
            reject(pdu, reject_reason::command_not_supported);
            return true;
    }
}

void Connection::send(Pdu& pdu, bool advance_stat_sn, bool carries_stat_sn) {
    std::lock_guard lock(write_mutex_);
    if (write_failed_) return;
    // Data-In PDUs without status pass false for both flags, so they neither carry nor consume a
    // StatSN.
    if (carries_stat_sn) pdu.set_field32(24, stat_sn_);
    const std::uint32_t expected = exp_cmd_sn_;
    pdu.set_field32(28, expected);
    pdu.set_field32(32, expected + kCommandWindow - 1);
    if (advance_stat_sn) ++stat_sn_;
    if (!write_pdu(socket_, pdu)) {
        // After the first failed write every later send() is a no-op, and the shutdown makes the
        // reading thread's read_pdu fail as well.
        write_failed_ = true;
        ::shutdown(socket_, SHUT_RDWR);
    }
}

void Connection::reject(const Pdu& pdu, std::uint8_t reason) {
    Pdu r;
    r.set_opcode(opcode::reject);
    r.bhs[1] = 0x80;
    r.bhs[2] = reason;
    r.set_task_tag(kNoTag);
    // The Reject carries the rejected PDU's 48-byte header as its data, with the task tag set to
    // kNoTag.
    r.data.assign(pdu.bhs.begin(), pdu.bhs.end());
    send(r);
}

void Connection::scsi_command(const Pdu& pdu) {
    const std::uint32_t tag = pdu.task_tag();
    auto task = std::make_unique<ScsiTask>();
    ScsiTask& t = *task;
    t.tag = tag;
    t.lun = pdu.lun();
    t.expected_length = pdu.field32(20);
    std::copy(pdu.bhs.begin() + 32, pdu.bhs.begin() + 48, t.request.cdb.begin());
    // The request addresses this connection's drive whatever LUN the PDU names, and its sense
    // points into the task's own buffer.
    t.request.address = driver::address_of_drive(drive_);
    t.request.initiator = id_;
    t.request.sense = t.sense;
    {
        std::lock_guard lock(tasks_mutex_);
        // A duplicate tag is rejected as an invalid field, a full table as a protocol error; the
        // unique_ptr then frees the unregistered task.
        if (tasks_.size() >= kCommandWindow * 2 || tasks_.count(tag) != 0) {
            reject(pdu, tasks_.count(tag) ? reject_reason::invalid_pdu_field : reject_reason::protocol_error);
            return;
        }
        tasks_.emplace(tag, std::move(task));
    }

    const std::uint8_t op = t.request.opcode();
    // Commands with the write bit set never reach the drive and are answered as write protected.
    if ((pdu.bhs[1] & kCommandWrite) != 0) {
        answer_check_condition(t, sense::kDataProtect, sense::kAscWriteProtected);
    } else if (t.lun != 0) {
        if (op == wire::op::inquiry && t.expected_length > 0) {
            // No logical unit here: peripheral qualifier 3, type 0x1F.
            t.data.assign(std::min<std::uint32_t>(t.expected_length, 36), 0);
            t.data[0] = 0x7F;
            t.request.data = t.data;
            t.request.transferred = t.data.size();
            t.request.status = driver::SrbStatus::success;
            t.request.scsi_status = driver::kScsiGood;
        } else {
            answer_check_condition(t, sense::kIllegalRequest, sense::kAscLunNotSupported);
        }
    } else if (!pdu.ahs.empty()) {
        // Additional header segments, such as an extended CDB, are refused.
        answer_check_condition(t, sense::kIllegalRequest, sense::kAscInvalidFieldInCdb);
    } else if (t.expected_length > driver::kMaxTransferBytes &&
               !(t.pieces = ReadPieces::plan(t.request.cdb, t.expected_length))) {
        // Reached when a transfer above kMaxTransferBytes has no ReadPieces plan; with a plan,
        // t.pieces is set and the read takes the branch below.
        answer_check_condition(t, sense::kIllegalRequest, sense::kAscInvalidFieldInCdb);
    } else {
        // A read transfers no more than its CDB names, however much the
        // initiator expects; what it names beyond that is the overflow.
        std::uint32_t length = t.expected_length;
        if (const auto named = named_read_bytes(t.request.cdb, t.expected_length)) {
            // CDB names 4096 and 2048 are expected: 2048 move and the overflow is 2048. CDB names
            // 1024: the buffer shrinks to 1024, and respond() reports an underflow of 1024.
            if (*named > t.expected_length) t.overflow = static_cast<std::uint32_t>(std::min<std::uint64_t>(*named - t.expected_length, UINT32_MAX));
            else length = static_cast<std::uint32_t>(*named);
        }
        t.data.assign(length, 0);
        t.request.data = t.data;
        // The task is answered later from finish() through the responder, not on this thread.
        start(t);
        return;
    }
    // Answers made here are sent and erased at once on the reading thread, without ever being
    // queued.
    respond(t);
    std::lock_guard lock(tasks_mutex_);
    tasks_.erase(tag);
}

void Connection::start(ScsiTask& t) {
    {
        std::lock_guard lock(tasks_mutex_);
        // Set before submit, so end_tasks treats the task as in flight from the moment its
        // completion can run.
        t.queued = true;
    }
    // For a split read, the request is set up for the first piece only.
    if (t.pieces) t.pieces->prepare(t.request, t.data);
    target_.queue.submit(drive_, t.request, [this, &t] { finish(t); });
}

void Connection::finish(ScsiTask& t) {
    {
        std::lock_guard lock(tasks_mutex_);
        if (t.aborted) {
            // An aborted task gets no answer and is not erased here; end_tasks wakes on the notify
            // and erases it.
            t.queued = false;
            task_ended_.notify_all();
            return;
        }
    }
    // The next piece of a large read queues behind the other connections' commands.
    if (t.pieces && t.pieces->advance(t.request, t.data)) {
        t.pieces->prepare(t.request, t.data);
        target_.queue.submit(drive_, t.request, [this, &t] { finish(t); });
        return;
    }
    // Notified under the lock: once the responder has this answer, the
    // connection may end and take the condition variable with it.
    std::lock_guard lock(tasks_mutex_);
    answers_.push_back(&t);
    answer_ready_.notify_all();
}

void Connection::respond(ScsiTask& t) {
    const WireStatus wire = wire_status_of(t.request);

    const std::size_t total = wire.data_bytes;
    // The overflow takes precedence; otherwise residual is expected minus sent, e.g. 4096 expected
    // and 2048 sent gives an underflow of 2048.
    const std::uint32_t residual = t.overflow ? t.overflow : t.expected_length - static_cast<std::uint32_t>(total);
    const std::uint8_t residual_flag = !residual ? 0 : t.overflow ? kResidualOverflow : kResidualUnderflow;
    // With GOOD status and data, the status rides on the last Data-In and no SCSI Response
    // follows.
    const bool status_in_data = wire.status == driver::kScsiGood && total > 0;
    // The segment is at least 512 bytes, whatever the initiator declared.
    const std::size_t segment = std::max<std::size_t>(parameters_.initiator_max_recv_data_segment, 512);
    std::uint32_t data_sn = 0;
    for (std::size_t offset = 0; offset < total;) {
        const std::size_t n = std::min(segment, total - offset);
        const bool last = offset + n == total;
        Pdu d;
        d.set_opcode(opcode::data_in);
        // The final bit is also set at each MaxBurstLength boundary: 8192-byte segments with a
        // 262144-byte burst set it on every 32nd PDU.
        const bool burst_end = (offset + n) % parameters_.max_burst == 0;
        d.bhs[1] = static_cast<std::uint8_t>((last || burst_end) ? kDataInFinal : 0);
        d.set_task_tag(t.tag);
        d.set_field32(20, kNoTag);
        // DataSN counts from 0 per task; the SCSI Response carries the number of Data-In PDUs sent
        // in the same field.
        d.set_field32(36, data_sn++);
        d.set_field32(40, static_cast<std::uint32_t>(offset));
        if (last && status_in_data) {
            d.bhs[1] |= kDataInStatus | residual_flag;
            d.bhs[3] = wire.status;
            d.set_field32(44, residual);
        }
        d.data.assign(t.data.begin() + static_cast<std::ptrdiff_t>(offset),
                      t.data.begin() + static_cast<std::ptrdiff_t>(offset + n));
        const bool carries_status = last && status_in_data;
        send(d, carries_status, carries_status);
        offset += n;
    }
    if (status_in_data) return;

    Pdu r;
    r.set_opcode(opcode::scsi_response);
    r.bhs[1] = static_cast<std::uint8_t>(0x80 | residual_flag);
    r.bhs[2] = 0;  // command completed at target
    r.bhs[3] = wire.status;
    r.set_task_tag(t.tag);
    r.set_field32(36, data_sn);
    r.set_field32(44, residual);
    // Sense goes into the data segment as a two-byte big-endian length followed by the sense
    // bytes.
    if (!wire.sense.empty()) {
        r.data.resize(2);
        bytes::store_be16(r.data, 0, static_cast<std::uint16_t>(wire.sense.size()));
        r.data.insert(r.data.end(), wire.sense.begin(), wire.sense.end());
    }
    send(r);
}

// only_one limits the ending to the task with tag. A chosen task still waiting in the queue is
// withdrawn outright, and one that has finished but is unanswered gets no answer from the
// responder.
void Connection::end_tasks(bool only_one, std::uint32_t tag, Ending ending) {
    bool any_running = false;
    {
        std::lock_guard lock(tasks_mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            ScsiTask& t = *it->second;
            if (only_one && t.tag != tag) {
                ++it;
                continue;
            }
            t.aborted = true;
            if (t.queued && target_.queue.withdraw(drive_, t.request)) t.queued = false;
            any_running = any_running || t.queued;
            ++it;
        }
    }
    // A unit reset is sent even when nothing runs; abort_read aborts the drive's read only if a
    // chosen task is still running; wait only waits.
    if (ending == Ending::reset_unit) target_.queue.runner().reset(drive_, id_);
    else if (ending == Ending::abort_read && any_running) target_.queue.runner().abort(drive_);
    std::unique_lock lock(tasks_mutex_);
    // Woken by finish() and the responder clearing queued; the erase happens only once every
    // aborted task has left the drive and the answer queue.
    task_ended_.wait(lock, [&] {
        return std::none_of(tasks_.begin(), tasks_.end(), [](const auto& e) { return e.second->aborted && e.second->queued; });
    });
    std::erase_if(tasks_, [](const auto& e) { return e.second->aborted; });
}

void Connection::task_management(const Pdu& pdu) {
    // The low seven bits of byte 1 hold the function, and field 20 holds the referenced task tag.
    const std::uint8_t function = pdu.bhs[1] & 0x7F;
    const std::uint32_t referenced = pdu.field32(20);
    std::uint8_t response = tmf::complete;
    if (pdu.lun() != 0 && function != tmf::abort_task) {
        response = tmf::no_such_lun;
    } else if (function == tmf::abort_task) {
        bool known;
        {
            std::lock_guard lock(tasks_mutex_);
            known = tasks_.count(referenced) != 0;
        }
        if (known) end_tasks(true, referenced, Ending::abort_read);
        else if (!serial_before(pdu.field32(32), exp_cmd_sn_)) response = tmf::no_such_task;
    } else if (function == tmf::abort_task_set || function == tmf::clear_task_set) {
        end_tasks(false, 0, Ending::abort_read);
    } else if (function == tmf::logical_unit_reset) {
        end_tasks(false, 0, Ending::reset_unit);
    } else {
        // Any other function gets not supported and leaves the tasks alone.
        response = tmf::not_supported;
    }
    // Sent only after end_tasks has returned, so this answer follows the ends of every task it
    // covered.
    Pdu r;
    r.set_opcode(opcode::task_management_response);
    r.bhs[1] = 0x80;
    r.bhs[2] = response;
    r.set_task_tag(pdu.task_tag());
    send(r);
}

void Connection::nop_out(const Pdu& pdu) {
    // A NOP-Out tagged kNoTag wants no NOP-In.
    if (pdu.task_tag() == kNoTag) return;  // no answer wanted
    Pdu r;
    r.set_opcode(opcode::nop_in);
    r.bhs[1] = 0x80;
    r.set_lun(pdu.lun());
    r.set_task_tag(pdu.task_tag());
    r.set_field32(20, kNoTag);
    // The echoed ping data is cut to the initiator's receive segment limit.
    const std::size_t echoed = std::min<std::size_t>(pdu.data.size(), parameters_.initiator_max_recv_data_segment);
    r.data.assign(pdu.data.begin(), pdu.data.begin() + static_cast<std::ptrdiff_t>(echoed));
    send(r);
}

void Connection::text_request(const Pdu& pdu) {
    const auto keys = parse_text(pdu.data);
    // Text that does not parse, or that has the continue bit (0x40) set, is rejected.
    if (!keys || (pdu.bhs[1] & 0x40) != 0) {
        reject(pdu, reject_reason::invalid_pdu_field);
        return;
    }
    Pdu r;
    r.set_opcode(opcode::text_response);
    r.bhs[1] = 0x80;
    r.set_task_tag(pdu.task_tag());
    r.set_field32(20, kNoTag);

    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    // The configured address and port are replaced with the socket's actual local IPv4 address
    // when getsockname gives one.
    std::string portal = target_.config.address + ":" + std::to_string(target_.config.port);
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 && local.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
        // sin_addr is in network order, so a[0] is the first dotted octet.
        const auto* a = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        portal = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                 std::to_string(a[3]) + ":" + std::to_string(ntohs(in->sin_port));
    }
    for (const auto& [key, value] : *keys) {
        if (key != "SendTargets") {
            append_text(r.data, key, "NotUnderstood");
            continue;
        }
        for (const OfferedDrive& d : target_.config.drives) {
            const std::string name = target_name(target_.config.name_prefix, d);
            // "All" lists every drive, but only in a discovery session; an empty value in a normal
            // session lists its own drive; a name lists that target if discovery or if it is this
            // connection's drive.
            const bool wanted = value == "All" ? discovery_
                                : value.empty() ? !discovery_ && d.drive == drive_
                                                : value == name && (discovery_ || d.drive == drive_);
            if (!wanted) continue;
            append_text(r.data, "TargetName", name);
            append_text(r.data, "TargetAddress", portal + ",1");
        }
    }
    // A reply too large for one initiator segment is sent empty.
    if (r.data.size() > parameters_.initiator_max_recv_data_segment) r.data.clear();
    send(r);
}

void Connection::logout(const Pdu& pdu) {
    // Logout waits for running reads to end without aborting them, then answers; handle() returns
    // false afterwards.
    end_tasks(false, 0, Ending::wait);
    Pdu r;
    r.set_opcode(opcode::logout_response);
    r.bhs[1] = 0x80;
    r.bhs[2] = 0;  // closed successfully
    r.set_task_tag(pdu.task_tag());
    send(r);
}

}  // namespace qpx::iscsi
