/*
 * Checks plan_layout on hand-built jobs: which container type, disc format, storage and sector
 * form each choice leads to, and where each copied track is placed. Tracks that are packed
 * together get new consecutive addresses with one spare sector after each track. CD-Extra and
 * multisession discs keep the disc's own addresses. A job with nothing to copy is refused with
 * std::invalid_argument.
 */
#include "container_layout.h"

#include <gtest/gtest.h>

namespace qpx::writer {
namespace {

using container::ContainerType;
using container::Storage;

// Data and audio records differ only in their storage byte.
TrackRecord track(std::uint32_t start, std::uint32_t end, bool data) {
    TrackRecord r;
    r.start = start;
    r.end = end;
    r.storage = data ? 0x41 : 0x01;
    return r;
}

// Data track 0..1000, audio tracks at 1150..1450 and 1450..1600.
CBuildInfo mixed_mode(std::int32_t compression_code) {
    CBuildInfo j;
    j.m_nTrackCount = 3;
    j.m_nDiscType = disc_type::mixed_mode;
    j.m_nCompression = compression_code;
    j.m_bCopyData = j.m_bCopyAudio = true;
    j.m_trackTable[0] = track(0, 1000, true);
    j.m_trackTable[1] = track(1150, 1450, false);
    j.m_trackTable[2] = track(1450, 1600, false);
    j.m_trackOrder[1] = {2, 1};
    j.m_trackOrder[2] = {1, 1};
    j.m_discSummary = {1, 3, 1600};
    return j;
}

// Maximal compression with audio gives a track table. Source track 2 (1450..1600, 150 sectors)
// comes second: it starts at 1001, one sector after the data's end of 1000, and ends at 1151.
// Source track 1 then starts at 1152.
TEST(ContainerLayout, MixedModeIsRenumberedFromZeroInTheChosenOrder) {
    const JobLayout l = plan_layout(mixed_mode(compression::maximal));
    EXPECT_EQ(l.type, ContainerType::track_table);
    EXPECT_EQ(l.disc_format, disc_type::mixed_mode);
    EXPECT_EQ(l.data_storage, Storage::maximal);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].track.start, 0u);
    EXPECT_EQ(l.entries[0].track.end, 1000u);
    EXPECT_EQ(l.entries[1].source, 2u);  // position 1 comes first
    EXPECT_EQ(l.entries[1].track.start, 1001u);
    EXPECT_EQ(l.entries[1].track.end, 1151u);
    EXPECT_EQ(l.entries[2].track.start, 1152u);
    EXPECT_EQ(l.last_track, 3);
}

// Dropping the audio leaves one data area in normal blocks on a single-data disc. Dropping the
// data leaves a 2-entry audio table. Korrektur2 stores raw sectors read in audio form with
// correction. A lone korrektur1 track stays one maximal-block area.
TEST(ContainerLayout, ChoicesDecideTypeFormatAndStorage) {
    CBuildInfo data_only = mixed_mode(compression::normal);
    data_only.m_bCopyAudio = false;
    const JobLayout d = plan_layout(data_only);
    EXPECT_TRUE(d.single_area);
    EXPECT_EQ(d.type, ContainerType::normal_blocks);
    EXPECT_EQ(d.disc_format, disc_type::single_data);

    CBuildInfo audio_only = mixed_mode(compression::normal);
    audio_only.m_bCopyData = false;
    const JobLayout a = plan_layout(audio_only);
    EXPECT_EQ(a.type, ContainerType::track_table);
    EXPECT_EQ(a.disc_format, disc_type::audio);
    EXPECT_EQ(a.entries.size(), 2u);

    CBuildInfo korrektur2 = mixed_mode(compression::maximal);
    korrektur2.m_nDiscType = disc_type::korrektur2;
    const JobLayout k = plan_layout(korrektur2);
    EXPECT_EQ(k.data_storage, Storage::raw);
    EXPECT_EQ(k.data_form, cdrom::SectorForm::Audio);
    EXPECT_TRUE(k.correcting);

    CBuildInfo single;
    single.m_nTrackCount = 1;
    single.m_bCopyData = true;
    single.m_nDiscType = disc_type::korrektur1;
    single.m_nCompression = compression::maximal;
    single.m_trackTable[0] = track(0, 500, true);
    const JobLayout s = plan_layout(single);
    EXPECT_TRUE(s.single_area);
    EXPECT_EQ(s.type, ContainerType::maximal_blocks);
    EXPECT_EQ(s.disc_format, disc_type::korrektur1);
    EXPECT_TRUE(s.correcting);
}

// The data track stays at its disc address of 20400 under both disc types. The first and last
// track numbers are taken from the summary as given.
TEST(ContainerLayout, CdExtraAndMultisessionKeepTheDiscsAddresses) {
    CBuildInfo j;
    j.m_nTrackCount = 2;
    j.m_nDiscType = disc_type::cd_extra;
    j.m_bCopyData = j.m_bCopyAudio = true;
    j.m_trackTable[0] = track(0, 9000, false);
    j.m_trackTable[1] = track(20400, 30000, true);
    j.m_discSummary = {2, 1, 30000};
    const JobLayout l = plan_layout(j);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[1].track.start, 20400u);
    EXPECT_EQ(l.last_track_start, 20400u);
    EXPECT_EQ(l.first_track, 2);
    EXPECT_EQ(l.last_track, 1);
    j.m_nDiscType = disc_type::multisession;
    EXPECT_EQ(plan_layout(j).entries[1].track.start, 20400u);
}

// Fails both when both copy choices are off and when the job is default-built.
TEST(ContainerLayout, NothingToCopyIsRefused) {
    CBuildInfo j = mixed_mode(compression::none);
    j.m_bCopyData = j.m_bCopyAudio = false;
    EXPECT_THROW(plan_layout(j), std::invalid_argument);
    EXPECT_THROW(plan_layout(CBuildInfo{}), std::invalid_argument);
}

}  // namespace
}  // namespace qpx::writer
