// The whole road with a real qpxmport: a type-5 container whose audio
// tracks are sox-made wave files, PLAY AUDIO MSF and friends sent to the
// drive, the player engine mapping the ring and reporting back, and what it
// played compared with the waves.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "wire/player_ring.h"
#include "engine_support.h"
#include "support/port_host_process.h"
#include "qpx/container_writer/container_writer.h"
#include "qpxdrv.h"
#include "sox_support.h"

namespace qpx::player::test {
namespace {

using namespace std::chrono_literals;
using Kind = PlayerEvent::Kind;
using Samples = std::vector<std::int16_t>;

// These are the audio status values found in byte 1 of READ SUB-CHANNEL's current-position block.
constexpr std::uint8_t kPlaying = 0x11, kPaused = 0x12, kCompleted = 0x13;

struct Msf {
    std::uint8_t m, s, f;
};
// Splits a count of 75-per-second frames into minutes (4500 frames), seconds and frames. No
// 150-frame offset is added, so 1650 gives 00:22:00. Callers add 150 themselves for absolute
// addresses and use the result as is for track-relative positions.
Msf msf_of_frames(std::uint32_t frames) {
    return {static_cast<std::uint8_t>(frames / 4500), static_cast<std::uint8_t>(frames / 75 % 60),
            static_cast<std::uint8_t>(frames % 75)};
}

// insert_disc must run first in each test. It writes the container, starts the port host, opens
// drive 0, waits until the drive is ready, and starts the engine with its ring mapped. TearDown
// destroys the engine before stopping the host.
class PlayerRoad : public ::testing::Test {
protected:
    // Tracks of the given seconds (whole CD frames), track 1 at 00:02:00.
    void insert_disc(const std::vector<std::filesystem::path>& waves, const std::vector<std::uint32_t>& frames) {
        container_writer::ContainerPlan plan;
        plan.type = container::ContainerType::track_table;
        plan.disc_format = container::disc_format::audio;
        // Tracks are laid back to back from LBA 0, and each one ends where the next starts. For
        // example, {600, 150} gives track 1 LBA 0–600 and track 2 LBA 600–750.
        std::uint32_t lba = 0;
        for (std::size_t i = 0; i < waves.size(); ++i) {
            plan.tracks.push_back(container_writer::audio_track(lba, lba + frames[i],
                                                                "Track " + std::to_string(i + 1) + ".wav", waves[i]));
            lba += frames[i];
        }
        // The container sits in dir/disc. The stop test relies on this when it deletes "Track
        // 1.wav" from that directory.
        const auto disc = dir / "disc" / "audio.qim";
        std::filesystem::create_directories(disc.parent_path());
        container_writer::write_container(plan, disc);
        ASSERT_EQ(QPXSetContainerFiles((disc.string() + ";").c_str()), 0);
        qpx::testing::configure_port_host(1);
        // The host is started only after one port is configured.
        host = std::make_unique<qpx::testing::PortHostProcess>();
        ASSERT_TRUE(host->wait_ready()) << host->log();
        const auto port = PortLink::find_port();
        ASSERT_TRUE(port);
        // open_device returns false on success.
        ASSERT_FALSE(devices::open_device("\\\\.\\Scsi" + std::to_string(*port) + ":", device));
        bool ready = false;
        // The drive is polled with TEST UNIT READY for up to 200 × 10 ms.
        for (int i = 0; i < 200 && !ready; ++i) {
            ready = scsi({0x00, 0, 0, 0, 0, 0}, 0) == devices::kSrbSuccess;
            if (!ready) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(ready) << "the drive never became ready";
        // The engine plays into `heard` and maps the host's ring through PortLink. Waiting for the
        // first ring_mapped event means commands sent after insert_disc reach a mapped ring.
        player = std::make_unique<EngineHarness>(heard, &PortLink::map_ring, &link);
        ASSERT_TRUE(player->run_until([&] { return player->count(Kind::ring_mapped) == 1; }, 5s));
    }
    void TearDown() override {
        player.reset();
        // host is empty when insert_disc failed before creating it. Otherwise the host must stop
        // with status 0.
        if (host) {
            EXPECT_EQ(host->stop(), 0) << host->log();
        }
    }

    // A command to drive 0 (bus 1, target 0); its request status.
    std::uint8_t scsi(std::vector<std::uint8_t> cdb, std::size_t data_in, std::vector<std::uint8_t>* data = nullptr,
                      std::uint8_t bus = 1, std::uint8_t target = 0, std::vector<std::uint8_t> data_out = {}) {
        // A non-empty data_out is sent as out data. Otherwise a buffer of data_in bytes is read
        // in, or no data moves when data_in is 0. If pass_through_direct returns true, the result
        // is 0 and *data stays untouched.
        std::vector<std::uint8_t> buffer = data_out.empty() ? std::vector<std::uint8_t>(data_in) : data_out;
        std::array<std::uint8_t, 32> sense{};
        devices::PassThroughDirect r;
        r.bus = bus;
        r.target = target;
        r.cdb = cdb;
        r.direction = data_out.empty() ? (data_in ? devices::DataDirection::in : devices::DataDirection::none)
                                       : devices::DataDirection::out;
        r.data = buffer;
        r.sense = sense;
        if (device.pass_through_direct(r)) return 0;
        if (data) *data = buffer;
        return r.srb_status;
    }
    std::uint8_t play(Msf start, Msf end) {
        // PLAY AUDIO MSF takes the start address in bytes 3–5 and the end address in bytes 6–8.
        return scsi({0x47, 0, 0, start.m, start.s, start.f, end.m, end.s, end.f, 0}, 0);
    }
    // In PAUSE/RESUME, bit 0 of byte 8 selects resume (1) or pause (0).
    std::uint8_t pause_resume(bool resume) { return scsi({0x4B, 0, 0, 0, 0, 0, 0, 0, resume, 0}, 0); }
    // READ SUB-CHANNEL's current-position block.
    std::vector<std::uint8_t> sub_channel() {
        std::vector<std::uint8_t> data;
        EXPECT_EQ(scsi({0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 16, 0}, 16, &data), devices::kSrbSuccess);
        return data;
    }
    std::uint8_t audio_status() { return sub_channel().at(1); }
    // A report with frames == 0 marks the end of a track. The function is true once at least n
    // such reports have arrived.
    bool ends_reported(std::size_t n) {
        std::size_t ends = 0;
        for (const Report& r : player->reports()) ends += r.frames == 0;
        return ends >= n;
    }

    qpx::testing::ScopedMachineRoot root;
    qpx::testing::TempDir dir{"player-road"};
    // The engine's file sink is compared with sox's decoding of the waves.
    std::filesystem::path heard = dir / "heard.raw";
    std::unique_ptr<qpx::testing::PortHostProcess> host;
    devices::Device device;
    PortLink link;
    std::unique_ptr<EngineHarness> player;
};

// Concatenates the samples of two tracks in play order.
Samples joined(const Samples& a, const Samples& b) {
    Samples all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST_F(PlayerRoad, PlaysTrackAfterTrackPausesResumesAndCompletes) {
    const auto one = make_wave(dir.path(), "one.wav", 8.0);
    const auto two = make_wave(dir.path(), "two.wav", 2.0);
    // 600 and 150 frames are exactly 8 s and 2 s at 75 frames per second.
    ASSERT_NO_FATAL_FAILURE(insert_disc({one, two}, {600, 150}));

    // 00:02:00 is the first sample of track 1; play to the end of track 2.
    ASSERT_EQ(play({0, 2, 0}, {0, 11, 74}), devices::kSrbSuccess);
    // The end address 00:11:74 is frame 899, or LBA 749 after the 150 offset: the last frame of
    // track 2.
    EXPECT_EQ(audio_status(), kPlaying);
    ASSERT_TRUE(player->run_until([&] {
        const auto r = player->reports();
        // The loop waits for a report of at least 375 frames, which is 5 s into track 1.
        return !r.empty() && r.back().frames >= 375;
    }));

    ASSERT_EQ(pause_resume(false), devices::kSrbSuccess);
    ASSERT_TRUE(player->run_until([&] { return player->count(Kind::paused) == 1; }));
    // The reports and the played frames are captured at the pause and compared after 2 s of paused
    // running.
    const auto reports = player->reports();
    const auto held = player->sink.total_played_frames();
    player->run_for(2s);
    EXPECT_EQ(player->reports().size(), reports.size()) << "no reports while paused";
    EXPECT_EQ(player->sink.total_played_frames(), held) << "no sound while paused";
    // The drive tells the position of the last report: 375 frames and more
    // are 00:05:00 and more into track 1.
    const auto block = sub_channel();
    EXPECT_EQ(block[1], kPaused);
    // Byte 6 of the block is the track number.
    EXPECT_EQ(block[6], 1) << "track 1";
    const Msf relative = msf_of_frames(reports.back().frames);
    // Bytes 13–15 must be the relative MSF of the last report before the pause.
    EXPECT_EQ((std::array{block[13], block[14], block[15]}), (std::array{relative.m, relative.s, relative.f}));
    // At least 375 frames means at least 5 seconds.
    EXPECT_GE(block[14], 5);

    ASSERT_EQ(pause_resume(true), devices::kSrbSuccess);
    // Resuming must continue until the first end-of-track report.
    ASSERT_TRUE(player->run_until([&] { return ends_reported(1); }));
    EXPECT_EQ(sub_channel()[6], 2) << "the end of track 1 moved play on to track 2";
    EXPECT_EQ(audio_status(), kPlaying);
    // The second end report belongs to track 2, where the play stops.
    ASSERT_TRUE(player->run_until([&] { return ends_reported(2); }));
    EXPECT_EQ(audio_status(), kCompleted) << "the end of the end track completes the play";
    EXPECT_TRUE(read_raw_samples(heard) == joined(sox_decoding(one), sox_decoding(two)))
        << "both tracks whole, nothing lost or repeated around the pause";
}

TEST_F(PlayerRoad, CompressedWavesPlayFromTheirOffsetAsSoxDecodesThem) {
    const char* encodings[] = {"ima-adpcm", "ms-adpcm", "gsm-full-rate"};
    std::vector<std::filesystem::path> waves;
    for (const char* e : encodings) waves.push_back(make_wave(dir.path(), std::string(e) + ".wav", 12.0, e));
    // 900 frames is exactly 12 s, the length of each wave.
    ASSERT_NO_FATAL_FAILURE(insert_disc(waves, {900, 900, 900}));

    for (std::size_t t = 0; t < waves.size(); ++t) {
        SCOPED_TRACE(encodings[t]);
        // The played frames and the end count are captured first, so each iteration checks only
        // its own sound and its own end report.
        const std::uint64_t before = player->sink.total_played_frames();
        const auto ends = [&] {
            std::size_t n = 0;
            for (const Report& r : player->reports()) n += r.frames == 0;
            return n;
        }();
        // 750 frames (10 s) into track t + 1, to the end of that track.
        const std::uint32_t start = 150 + 900 * static_cast<std::uint32_t>(t) + 750;
        // The play ends at the last frame of track t + 1. For t = 1, start is 1800 (00:24:00) and
        // end is 1949 (00:25:74).
        const std::uint32_t end = 150 + 900 * static_cast<std::uint32_t>(t) + 899;
        // Each play must run to the end, so every compressed track is checked from its own offset.
        ASSERT_EQ(play(msf_of_frames(start), msf_of_frames(end)), devices::kSrbSuccess);
        ASSERT_TRUE(player->run_until([&] { return ends_reported(ends + 1); }));
        EXPECT_EQ(audio_status(), kCompleted);

        const Samples all = read_raw_samples(heard);
        // The sink holds interleaved stereo int16 samples, so the played frames × 2 is the index
        // where this play's sound starts.
        const Samples got(all.begin() + static_cast<std::ptrdiff_t>(before * 2), all.end());
        const Samples decoded = sox_decoding(waves[t]);
        // 750 CD frames × 588 sample frames × 2 channels = 882,000 samples skipped, which is 10 s.
        // The expected samples then run to the end of the decoding.
        const Samples expected(decoded.begin() + 750 * 588 * 2, decoded.end());
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(PlayerRoad, StopAndUnplayableTracksNeverLeaveTheDrivePlaying) {
    const auto one = make_wave(dir.path(), "one.wav", 4.0);
    const auto two = make_wave(dir.path(), "two.wav", 1.0);
    // 300 and 75 frames are the waves' 4 s and 1 s.
    ASSERT_NO_FATAL_FAILURE(insert_disc({one, two}, {300, 75}));

    // 00:06:74 is frame 524, the last frame of track 2 (LBA 374).
    ASSERT_EQ(play({0, 2, 0}, {0, 6, 74}), devices::kSrbSuccess);
    // Three reports show that sound is flowing before the stop.
    ASSERT_TRUE(player->run_until([&] { return player->reports().size() >= 3; }));
    ASSERT_EQ(scsi({0x1B, 0, 0, 0, 0, 0}, 0), devices::kSrbSuccess);  // START STOP UNIT, start bit clear
    // The drive reports completed as soon as STOP returns, before the engine logs play_stopped.
    EXPECT_EQ(audio_status(), kCompleted);
    ASSERT_TRUE(player->run_until([&] { return player->count(Kind::play_stopped) == 1; }));
    const auto held = player->sink.total_played_frames();
    // The engine runs for 1 s more, and the played frames must not change.
    player->run_for(1s);
    EXPECT_EQ(player->sink.total_played_frames(), held) << "silence after the stop";

    // Track 1's wave file is gone: the player reports its end at once and
    // the drive moves on to track 2, which plays to the end.
    std::filesystem::remove(dir / "disc" / "Track 1.wav");
    // This sends the same play again, now with track 1's file missing.
    ASSERT_EQ(play({0, 2, 0}, {0, 6, 74}), devices::kSrbSuccess);
    // One play_failed for track 1 and one play_ended for track 2 are expected.
    ASSERT_TRUE(player->run_until([&] { return player->count(Kind::play_ended) == 1; }));
    EXPECT_EQ(player->count(Kind::play_failed), 1);
    EXPECT_EQ(audio_status(), kCompleted);
    // 44100 sample frames is exactly track 2's one second, so nothing was added for track 1.
    EXPECT_EQ(player->sink.total_played_frames(), held + 44100);

    // Reports the driver must not act on.
    std::vector<std::uint8_t> cut = wire::player_ring::position_report(8, 100);
    // The report is truncated to 52 bytes.
    cut.resize(52);
    // WRITE BUFFER (0x3B) goes to bus 0, target 1, carrying the report as out data. Both reports
    // must come back with status 0x06.
    EXPECT_EQ(scsi({0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0, 1, cut), 0x06);
    EXPECT_EQ(scsi({0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0, 1, wire::player_ring::position_report(9, 100)), 0x06)
        << "no drive 1 on this port";
}

TEST_F(PlayerRoad, APlayerFindsARestartedPortHost) {
    const auto one = make_wave(dir.path(), "one.wav", 1.0);
    ASSERT_NO_FATAL_FAILURE(insert_disc({one}, {75}));
    // The first host stops while the engine keeps running. The device handle belonged to that
    // host's port, so it is closed.
    ASSERT_EQ(host->stop(), 0);
    device.close();
    // The new host starts with the configuration that insert_disc left in place.
    host = std::make_unique<qpx::testing::PortHostProcess>();
    ASSERT_TRUE(host->wait_ready()) << host->log();
    ASSERT_FALSE(devices::open_device("\\\\.\\Scsi" + std::to_string(PortLink::find_port().value_or(-1)) + ":", device));

    // A second ring_mapped event shows that the engine found and mapped the new host's ring within
    // 10 s.
    ASSERT_TRUE(player->run_until([&] { return player->count(Kind::ring_mapped) == 2; }, 10s))
        << "the player maps the new port host's ring";
    bool ready = false;
    // The drive on the new host must become ready before PLAY is sent.
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = scsi({0x00, 0, 0, 0, 0, 0}, 0) == devices::kSrbSuccess;
        if (!ready) std::this_thread::sleep_for(10ms);
    }
    // 00:02:00 to 00:02:74 is the whole 75-frame track.
    ASSERT_EQ(play({0, 2, 0}, {0, 2, 74}), devices::kSrbSuccess);
    ASSERT_TRUE(player->run_until([&] { return ends_reported(1); }));
    EXPECT_EQ(audio_status(), kCompleted);
    EXPECT_TRUE(read_raw_samples(heard) == sox_decoding(one));
}

}  // namespace
}  // namespace qpx::player::test
