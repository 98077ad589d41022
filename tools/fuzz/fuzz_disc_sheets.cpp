// libFuzzer target: the text and answers that describe a disc from outside.
// The first byte chooses what the rest is:
//
//   0  a fault plan (NAME.qpxfaults)
//   1  a READ TOC answer of a physical drive
//   2  a cue sheet, opened as an image with its track file
//   3  a cdrdao .toc file, opened as an image with its track file
//
// For 2 and 3 two more bytes give the track file's size in sectors; the
// image goes through the checks and then libcdio, as `qpxdisc attach` does,
// and an image that opens must answer its table of contents and reads of
// its first sectors and of the sectors around its lead-out. Anything may be
// refused, but with a reason.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discs/cdio_image_source.h"
#include "discs/fault_plan.h"
#include "discs/read_toc_answer.h"

namespace {

namespace fs = std::filesystem;
using namespace qpx::cdrom;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_disc_sheets: %s\n", what);
    std::abort();
}

void fault_plan(std::string_view text) {
    FaultPlan plan;
    std::string error;
    if (!parse_fault_plan(text, "/plans", plan, error)) {
        if (error.empty()) fail("a plan refused without a reason");
        return;
    }
    if (plan.disc.empty()) fail("a plan without a disc accepted");
    for (const SectorRange& r : plan.unreadable)
        if (r.first > r.last) fail("an unreadable range ends before it starts");
    for (const FlakySector& f : plan.flaky)
        if (f.failures < 0) fail("a negative failure count accepted");
    if (plan.not_ready_accesses < 0) fail("a negative not-ready count accepted");
    if (plan.swap && plan.swap->after_accesses < 0) fail("a negative swap count accepted");
}

void toc_answer(std::span<const std::uint8_t> answer) {
    Toc toc;
    if (!parse_read_toc_answer(answer, toc)) return;
    if (toc.descriptors.size() > kMaxTocDescriptors) fail("more descriptors than an answer holds");
    if (4 + 8 * toc.descriptors.size() > answer.size()) fail("descriptors read beyond the answer");
}

// A private folder for the image files, made once and reused.
const fs::path& work_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-disc-sheets-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("no temporary folder");
        return fs::path(pattern);
    }();
    return folder;
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) fail("cannot write a fixture file");
}

void image(std::string_view extension, std::span<const std::uint8_t> rest) {
    if (rest.size() < 2) return;
    const std::uint32_t sectors = (rest[0] | rest[1] << 8) % 400;
    const std::string_view text(reinterpret_cast<const char*>(rest.data() + 2), rest.size() - 2);
    const fs::path folder = work_folder();
    const fs::path sheet = folder / (std::string("disc") + std::string(extension));
    write_file(sheet, text);
    // The track file under both names a sheet is likely to use; sparse.
    for (const char* name : {"disc.bin", "track.bin"}) {
        const fs::path bin = folder / name;
        write_file(bin, "");
        fs::resize_file(bin, std::uintmax_t{sectors} * kRawSectorSize);
    }

    std::string error;
    auto source = CdioImageSource::open(sheet, error);
    if (!source) {
        if (error.empty()) fail("an image refused without a reason");
        return;
    }
    Toc toc;
    if (source->read_toc(toc) != ReadStatus::Ok) return;
    if (toc.descriptors.empty()) fail("a table of contents without descriptors");
    std::uint32_t lead_out = 0;
    for (const TocDescriptor& d : toc.descriptors)
        if (d.track == kLeadOutTrack) lead_out = d.address;
    std::vector<std::uint8_t> raw(kRawSectorSize * 2);
    std::vector<std::uint8_t> user(kUserDataSize * 2);
    for (std::uint32_t lba : {0u, 1u, 16u, lead_out - 2, lead_out - 1, lead_out, lead_out + 1}) {
        source->read(lba, 1, SectorForm::Audio, std::span(raw).first(kRawSectorSize));
        source->read(lba, 2, SectorForm::RawData, raw);
        source->read(lba, 2, SectorForm::UserData, user);
    }
}

}  // namespace

// libcdio's .toc parser loses a string on some malformed files; that is
// its own and bounded by the files refused, so it is not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcdio.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const std::vector<std::uint8_t> rest(data + 1, data + size);  // exact size
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 4) {
    case 0: fault_plan(text); break;
    case 1: toc_answer(rest); break;
    case 2: image(".cue", rest); break;
    case 3: image(".toc", rest); break;
    }
    return 0;
}
