/*
 * Derives a wizard job's totals from its track table, selection and copy flags: the data and audio
 * track and sector counts, the data sector size taken from the disc type, and the audio bytes per
 * sector taken from the wave rate.
 */
#include "job/job_records.h"

#include <algorithm>

namespace qpx::writer {

void recount(CBuildInfo& job) {
    job.m_nDataSectors = job.m_nDataTracks = job.m_nDiscDataTracks = 0;
    job.m_nAudioSectors = job.m_nAudioTracks = job.m_nDiscAudioTracks = 0;
    const std::size_t count = std::min<std::size_t>(job.m_nTrackCount, kJobTrackCount);
    for (std::size_t i = 0; i < count; ++i) {
        const TrackRecord& r = job.m_trackTable[i];
        const auto length = static_cast<std::int32_t>(r.end - r.start);
        if (r.storage & kDataTrackBit) {
            ++job.m_nDiscDataTracks;
            if (job.m_bCopyData) {
                ++job.m_nDataTracks;
                job.m_nDataSectors += length;
            }
        } else {
            ++job.m_nDiscAudioTracks;
            // Audio tracks count as copied only when they are selected in the order table at the
            // same index. Data tracks ignore the selection.
            if (job.m_bCopyAudio && job.m_trackOrder[i].selected) {
                ++job.m_nAudioTracks;
                job.m_nAudioSectors += length;
            }
        }
    }
    job.m_nDataSectorSize =
        job.m_nDiscType == disc_type::cdi_bridge || job.m_nDiscType == disc_type::korrektur2 ? 2352 : 2048;
    const double per_second = job.m_waveFormat.average_bytes_per_second;
    // Scales 2352 by the rate over 176400. For example, 88200 bytes per second gives 2352 /
    // (176400 / 88200) = 1176. A zero rate gives 0.
    job.m_nAudioBytesPerSector = per_second > 0 ? static_cast<std::int32_t>(2352.0 / (176400.0 / per_second)) : 0;
}

}  // namespace qpx::writer
