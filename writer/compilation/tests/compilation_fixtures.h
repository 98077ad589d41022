// Fixtures of the compilation build's tests: a source folder with the
// awkward cases, compilations made of it, and the data track read back out
// of a container as an ISO image.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qpx/compilation/items.h"
#include "qpx/container/container.h"
#include "qpx/container/sector_reader.h"
#include "support/temp_dir.h"

namespace qpx::compilation_writer::testing {

namespace fs = std::filesystem;
using namespace qpx::compilation;

inline std::string quoted(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

inline std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& file, std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(count, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << data;
}

// Nested folders, names of 64 characters and outside ASCII, names that only
// differ in case or beyond 31 characters (the same ISO 9660 name), empty
// files, a sparse file over 100 MB with data at both ends, and a symbolic link.
inline void make_source_tree(const fs::path& src) {
    const fs::path deep = src / "eins" / "zwei" / "drei";
    fs::create_directories(deep);
    fs::create_directories(src / "leer");
    fs::create_directories(src / "Überraschung ñ 日本");
    write_bytes(src / "readme.txt", 5000, 1);
    write_bytes(src / "README.TXT", 7000, 2);
    write_bytes(src / "a_very_long_common_file_name_prefix_one.dat", 3000, 3);
    write_bytes(src / "a_very_long_common_file_name_prefix_two.dat", 3001, 4);
    write_bytes(src / std::string(60, 'L').append(".bin"), 2048, 5);
    write_bytes(deep / "tief.bin", 100000, 6);
    write_bytes(src / "Überraschung ñ 日本" / "größe.txt", 12345, 7);
    std::ofstream(src / "empty.txt").close();
    std::ofstream(src / "eins" / "auch leer").close();
    {
        std::ofstream big(src / "big.img", std::ios::binary);
        big << "start of the big file";
        big.seekp(120ll * 1024 * 1024 - 8);
        big << "its end.";
    }
    fs::create_symlink("readme.txt", src / "link-to-readme");
}

// A compilation whose data track holds the entries of `src` (explicitly
// added, as dropped into the editor) and the given wave files as audio tracks.
inline std::unique_ptr<CRootInfo> compilation_of(const fs::path& src, const std::vector<fs::path>& waves = {},
                                                 const std::string& volume = "Testdisc") {
    auto root = std::make_unique<CRootInfo>();
    if (!src.empty()) {
        auto data = std::make_unique<CDataInfo>();
        data->m_strName = volume;
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(src)) entries.push_back(e.path());
        std::sort(entries.begin(), entries.end());
        for (const auto& e : entries) {
            std::unique_ptr<CFileInfo> item;
            if (fs::is_directory(fs::symlink_status(e)))
                item = std::make_unique<CDirInfo>();
            else
                item = std::make_unique<CFileInfo>();
            item->m_strName = e.filename().string();
            item->m_strSource = e.string();
            item->m_bExplicit = true;
            data->AddChild(std::move(item));
        }
        root->AddChild(std::move(data));
    }
    for (const auto& wave : waves) {
        auto audio = std::make_unique<CAudioInfo>();
        audio->m_strName = wave.stem().string();
        audio->m_strCacheFile = wave.string();
        audio->m_bCached = true;
        root->AddChild(std::move(audio));
    }
    root->SetParent(nullptr);
    return root;
}

// The data track of a container as an ISO image (sectors 0 to 15 zero).
inline void export_data_track(const fs::path& container_path, const fs::path& iso) {
    std::shared_ptr<const container::Container> c;
    if (container::Container::open(container_path, c)) throw std::runtime_error("cannot open " + container_path.string());
    const auto& h = c->header();
    std::uint32_t sectors = h.total_bytes / 2048;
    if (h.container_type() == container::ContainerType::track_table) sectors = c->track_nodes()[0].end;
    container::SectorReader reader(c);
    std::ofstream out(iso, std::ios::binary);
    std::vector<std::uint8_t> sector(2048);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::fill(sector.begin(), sector.end(), 0);
        if (s >= 16 && reader.read(s, sector)) throw std::runtime_error("sector " + std::to_string(s) + " unreadable");
        out.write(reinterpret_cast<const char*>(sector.data()), 2048);
    }
}

}  // namespace qpx::compilation_writer::testing
