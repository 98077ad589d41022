// The data track of a compilation as an ISO 9660 image with Joliet and Rock
// Ridge, laid out by libisofs from the tree and produced as a stream of
// 2,048-byte sectors while the container writer stores them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qpx/compilation/items.h"
#include "qpx/compilation_writer/compilation_build.h"
#include "qpx/container_writer/sector_source.h"

struct burn_source;
struct qpx_stream_observer;
struct Iso_Image;

namespace qpx::compilation_writer {

class IsoImageSource final : public container_writer::SectorSource {
public:
    // Lays the image out; throws BuildError when a name cannot be taken.
    IsoImageSource(compilation::CDataInfo& data, BuildState& state);
    ~IsoImageSource() override;
    IsoImageSource(const IsoImageSource&) = delete;
    IsoImageSource& operator=(const IsoImageSource&) = delete;

    std::size_t sector_bytes() const override { return 2048; }
    std::uint32_t sector_count() const override { return sectors_; }
    // Sectors are produced once, in order: a read may skip ahead but never
    // go back. Throws when the image cannot be produced (a source that
    // cannot be read, a cancelled build).
    void read(std::uint32_t first, std::span<std::uint8_t> out) const override;

private:
    void add_folder(void* iso_dir, compilation::CDirInfo& folder);
    void pull(std::uint8_t* into, std::size_t bytes) const;

    BuildState& state_;
    std::unique_ptr<qpx_stream_observer> observer_;  // read by libisofs's writer thread
    Iso_Image* image_ = nullptr;
    burn_source* burn_ = nullptr;
    std::uint32_t sectors_ = 0;
    mutable std::mutex mutex_;
    mutable std::uint64_t position_ = 0;  // next byte of the image
    mutable std::vector<std::uint8_t> skip_;
};

}  // namespace qpx::compilation_writer
