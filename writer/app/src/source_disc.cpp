/*
 * Provides the source a build reads from: LetterSource for a CD drive, IsoSource for an image
 * file. Each opens its DiscSource on the first open() and hands back the same one afterwards.
 * has_disc checks the present medium against the job's TOC text. IsoDisc serves an image as a
 * one-track disc of 2048-byte sectors, building raw sectors and a TOC itself; open_iso_disc and
 * single_track_toc_text are also used by the disc analysis, so its TOC text and has_disc's agree.
 */
#include "source_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "discs/drive_opener.h"
#include "qpx/container_writer/sector_source.h"
#include "qpxdrv.h"

namespace qpx::writer {
namespace {

using cdrom::ReadStatus;
using cdrom::SectorForm;

// Up to 3 change reports are retried at once, and up to 50 TOC reads 200 ms apart allow about 10 s
// to settle.
constexpr int kChangeReportsAtStart = 3;
constexpr int kSettleAttempts = 50;
constexpr std::chrono::milliseconds kSettlePause{200};

class LetterSource final : public SourceDisc {
public:
    explicit LetterSource(char letter) : letter_(letter) {}
    bool has_disc(const std::string& toc) override { return QPXCheckTOC(letter_, toc.c_str()) == 1; }
    cdrom::DiscSource& open() override {
        // The opened drive is cached, so later calls skip the settling loop.
        if (opened_.disc) return *opened_.disc;
        std::string error;
        if (!cdrom::open_drive(letter_, opened_, error))
            throw std::runtime_error(std::string("cannot open drive ") + letter_ + ": " + error);
        // A drive may first report a change of disc that happened before
        // the copy, or need a moment to spin up; after that, a change or a
        // missing disc means the disc went away.
        cdrom::Toc toc;
        int changes = 0;
        for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
            const ReadStatus status = opened_.disc->read_toc(toc);
            if (status == ReadStatus::Ok) return *opened_.disc;
            // changes is counted only for change reports; beyond the third, a change is waited on
            // like a drive that is not ready.
            if (status == ReadStatus::MediumChanged && ++changes <= kChangeReportsAtStart) continue;
            // Any other error ends the loop at once and is reported as a disc not ready.
            if (status != ReadStatus::NotReady && status != ReadStatus::MediumChanged) break;
            opened_.waiter->wait(kSettlePause);
        }
        throw std::runtime_error(std::string("the disc in drive ") + letter_ + ": is not ready");
    }
    std::string letter() const override { return std::string(1, letter_); }

private:
    char letter_;
    cdrom::OpenedDrive opened_;
};

class IsoDisc final : public cdrom::DiscSource {
public:
    IsoDisc(std::filesystem::path path, int fd, std::uint32_t sectors)
        : path_(std::move(path)), fd_(fd), sectors_(sectors) {}
    ~IsoDisc() override { ::close(fd_); }

    ReadStatus read(std::uint32_t lba, std::uint32_t count, SectorForm form,
                    std::span<std::uint8_t> out) override {
        // The range check is done in 64 bits, so lba + count cannot wrap.
        if (static_cast<std::uint64_t>(lba) + count > sectors_) return ReadStatus::OutOfRange;
        // A file removed or cut short under the copy is a disc taken away.
        struct stat st {};
        // The file is checked by path on every read, so replacing or shrinking it shows as
        // NotReady.
        if (::stat(path_.c_str(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) < std::uint64_t{sectors_} * cdrom::kUserDataSize)
            return ReadStatus::NotReady;
        std::vector<std::uint8_t> user(std::size_t{count} * cdrom::kUserDataSize);
        std::size_t done = 0;
        // pread may return less than asked, so it loops; 0 means the file ended early (NotReady),
        // a negative value is a read error.
        while (done < user.size()) {
            const ssize_t n = ::pread(fd_, user.data() + done, user.size() - done,
                                      static_cast<off_t>(std::uint64_t{lba} * cdrom::kUserDataSize + done));
            if (n <= 0) return n == 0 ? ReadStatus::NotReady : ReadStatus::ReadError;
            done += static_cast<std::size_t>(n);
        }
        if (form == SectorForm::UserData) {
            // For user data, `out` must hold count * 2048 bytes.
            std::copy(user.begin(), user.end(), out.begin());
            return ReadStatus::Ok;
        }
        // Other forms wrap each user sector into a raw sector for its own address, so `out` must
        // hold count raw sectors.
        for (std::uint32_t i = 0; i < count; ++i)
            container_writer::make_raw_sector(
                lba + i, 1, std::span(user).subspan(std::size_t{i} * cdrom::kUserDataSize, cdrom::kUserDataSize),
                out.subspan(std::size_t{i} * cdrom::kRawSectorSize, cdrom::kRawSectorSize));
        return ReadStatus::Ok;
    }
    ReadStatus read_toc(cdrom::Toc& out) override {
        out.first_track = out.last_track = 1;
        // Track 1 starts at 0 and the lead-out sits at the sector count.
        out.descriptors = {{0x14, 1, 0}, {0x14, cdrom::kLeadOutTrack, sectors_}};
        return ReadStatus::Ok;
    }
    std::string name() const override { return path_.string(); }

private:
    std::filesystem::path path_;
    int fd_;
    std::uint32_t sectors_;
};

class IsoSource final : public SourceDisc {
public:
    explicit IsoSource(std::filesystem::path path) : path_(std::move(path)) {}
    bool has_disc(const std::string& toc) override {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // The image is compared only by size in whole sectors, so any regular file of the same
        // sector count passes.
        return single_track_toc_text(static_cast<std::uint32_t>(st.st_size / cdrom::kUserDataSize)) == toc;
    }
    cdrom::DiscSource& open() override {
        if (!disc_) disc_ = open_iso_disc(path_);
        return *disc_;
    }
    // An image has no drive letter.
    std::string letter() const override { return {}; }

private:
    std::filesystem::path path_;
    std::unique_ptr<cdrom::DiscSource> disc_;
};

}  // namespace

std::unique_ptr<SourceDisc> letter_source(char letter) { return std::make_unique<LetterSource>(letter); }
std::unique_ptr<SourceDisc> iso_source(const std::filesystem::path& iso) { return std::make_unique<IsoSource>(iso); }

std::unique_ptr<cdrom::DiscSource> open_iso_disc(const std::filesystem::path& iso) {
    // Opened non-blocking so a FIFO or device path cannot hang the open before the regular-file
    // check rejects it.
    const int fd = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + iso.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(iso.string() + " is not a regular file");
    }
    // The sector count drops a partial trailing sector, which is never read.
    return std::make_unique<IsoDisc>(iso, fd, static_cast<std::uint32_t>(st.st_size / cdrom::kUserDataSize));
}

// E.g. 1000 sectors give "0 1000"; analysis stores this text and has_disc compares against it.
std::string single_track_toc_text(std::uint32_t sectors) { return "0 " + std::to_string(sectors); }

}  // namespace qpx::writer
