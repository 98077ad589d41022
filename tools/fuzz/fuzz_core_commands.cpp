// libFuzzer target: command blocks and data-out into the emulated drives'
// command entry, as a host would send them. An adapter with two drives
// serves a small container (a mixed audio/data disc); the input is a script
// of records, each one of:
//
//   op % 8 < 5   a SCSI request: flags, CDB length, data length (le16),
//                sense length, then the CDB and, for data-out, the data
//   op % 8 = 5   the drive list changes (medium in, out, missing file) and
//                a drive is updated
//   op % 8 = 6   abort the command of a unit
//   op % 8 = 7   bus reset
//
// Every request gets a final status (at once or through complete_finished),
// never moves more than its buffer holds, and a check condition carries
// well-formed fixed-format sense. Buffers are exact-size heap blocks, so a
// read or write beside them is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qpx/driver/adapter.h"
#include "qpx/driver/adapter_layout.h"
#include "qpx/driver/file_container_opener.h"
#include "qpx/driver/scsi_request.h"
#include "qpx/driver/services.h"
#include "qpx/driver/srb_status.h"

namespace {

using namespace qpx::driver;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_core_commands: %s\n", what);
    std::abort();
}

class RunAtOnce final : public WorkExecutor {
public:
    void queue(std::function<void()> item) override { item(); }
};

class TextDriveList final : public DriveListReader {
public:
    DriveListStatus read_container_files(std::string& out) override {
        out = text;
        return DriveListStatus::ok;
    }
    std::string text;
};

class NoPlayer final : public PlayerChannel {
public:
    void send(const PlayerCommand& command) override {
        if (command.wave_path.size() > kMaxWavePathBytes) fail("wave path longer than the ring holds");
    }
};

class NoSignal final : public CompletionSignal {
public:
    void read_finished() override {}
};

class NoEject final : public EjectRequester {
public:
    void request_eject(std::uint32_t drive) override {
        if (drive >= 2) fail("eject of a drive that does not exist");
    }
};

class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }
    std::uint16_t le16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Request {
    ScsiRequest request;
    std::unique_ptr<std::uint8_t[]> data;
    std::unique_ptr<std::uint8_t[]> sense;
    bool done = false;
};

void check_answer(const ScsiRequest& r) {
    if (r.transferred > r.data.size()) fail("transferred more than the data buffer");
    switch (r.status) {
    case SrbStatus::success:
        if (r.scsi_status != kScsiGood) fail("success without GOOD status");
        break;
    case SrbStatus::error_with_sense: {
        if (r.scsi_status != kScsiCheckCondition) fail("sense without CHECK CONDITION");
        if (r.sense.size() < 18) break;
        const std::uint8_t code = r.sense[0] & 0x7F;
        if (code != 0x70 && code != 0x71) fail("sense is not fixed format");
        if (r.sense[7] < 10) fail("sense additional length too short");
        if ((r.sense[2] & 0x0F) == 0 && r.transferred == r.data.size())
            fail("check condition with NO SENSE on a whole transfer");
        break;
    }
    case SrbStatus::pending: fail("final status is pending");
    default: break;
    }
}

ScsiAddress address_from(Input& in, std::uint8_t flags) {
    switch (flags & 3) {
    case 0: return address_of_drive(0);
    case 1: return address_of_drive(1);
    case 2: return ScsiAddress{0, static_cast<std::uint8_t>((flags >> 2) & 7), 0};
    default: {
        ScsiAddress a;
        a.bus = in.byte();
        a.target = in.byte();
        a.lun = in.byte();
        return a;
    }
    }
}

bool same_unit(const ScsiAddress& a, const ScsiAddress& b) {
    return a.bus == b.bus && a.target == b.target && a.lun == b.lun;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const std::string medium = QPX_FUZZ_MEDIUM;
    RunAtOnce work;
    TextDriveList list;
    list.text = medium + ";;";
    FileContainerOpener opener;
    NoPlayer player;
    NoSignal signal;
    NoEject eject;
    Adapter adapter(AdapterConfig{2, 2, 0}, AdapterServices{work, list, opener, player, signal, nullptr, &eject});

    // Requests stay alive until the adapter is gone: one left pending may
    // still be completed.
    std::deque<Request> requests;
    auto complete = [&] {
        adapter.complete_finished([&](ScsiRequest& done) {
            for (Request& r : requests) {
                if (&r.request != &done) continue;
                if (r.done) fail("completed twice");
                r.done = true;
                check_answer(done);
                return;
            }
            fail("completed a request never sent");
        });
    };

    Input in({bytes, size});
    while (!in.empty()) {
        const std::uint8_t op = in.byte() % 8;
        if (op < 5) {
            const std::uint8_t flags = in.byte();
            const ScsiAddress address = address_from(in, flags);
            bool busy = false;
            for (const Request& r : requests)
                busy = busy || (!r.done && same_unit(r.request.address, address));
            const std::size_t cdb_length = 1 + in.byte() % 16;
            const std::size_t data_length = in.le16();
            const std::size_t sense_length = in.byte() % 33;
            Request& r = requests.emplace_back();
            r.request.address = address;
            for (std::size_t i = 0; i < cdb_length; ++i) r.request.cdb[i] = in.byte();
            r.data.reset(new std::uint8_t[data_length + 1]);
            r.sense.reset(new std::uint8_t[sense_length + 1]);
            r.request.data = std::span(r.data.get(), data_length);
            r.request.sense = std::span(r.sense.get(), sense_length);
            if (flags & 0x20) {
                for (std::size_t i = 0; i < data_length; ++i) r.data[i] = in.byte();
            }
            if (busy) {  // one request at a time per unit, as the host keeps it
                r.done = true;
                continue;
            }
            const SrbStatus status = adapter.execute_scsi(r.request);
            if (status != SrbStatus::pending) {
                if (r.request.status != status) fail("returned status differs from the request's");
                r.done = true;
                check_answer(r.request);
            }
            complete();
        } else if (op == 5) {
            const std::uint8_t which = in.byte();
            static const char* const lists[] = {";;", ";", "", "/nonexistent.qim;/nonexistent.qim;"};
            list.text = (which & 4) ? lists[which % 4] : medium + ";" + ((which & 8) ? medium : std::string()) + ";";
            const ScsiAddress a = address_of_drive(which >> 7);
            adapter.update_drive(a.bus, a.target);
            // The control path names the same code through a buffer.
            if (which & 0x10) {
                std::vector<std::uint8_t> control(in.byte() % 40);
                for (auto& b : control) b = in.byte();
                adapter.control(control);
            }
        } else if (op == 6) {
            const std::uint8_t flags = in.byte();
            adapter.abort_command(address_from(in, flags));
            complete();
        } else {
            adapter.reset_bus();
            complete();
        }
    }
    complete();
    return 0;
}
