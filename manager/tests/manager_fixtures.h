// Containers, catalogue entries and a listener on the session bus for the
// management program's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "messages/string_table.h"
#include "support/broadcast_listener.h"

extern const char qpxmng_strings[];

namespace qpx::manager::test {

// A data container of `sectors` numbered sectors (normal compression).
void make_container(const std::filesystem::path& path, std::uint32_t sectors = 64);
// A container header alone, the file then made `megabytes` long.
void make_header_only(const std::filesystem::path& path, int megabytes = 0);
// A file whose header is readable but carries a foreign signature.
void make_foreign_signature(const std::filesystem::path& path);
// Sector `s` of make_container's disc, as a drive reads it.
std::vector<std::uint8_t> expected_sector(std::uint32_t s);

// Adds a catalogue entry; its number.
int catalogue(const std::filesystem::path& path, char default_drive = ' ');
std::string record_text(int index);

const ui::StringTable& english();

// Listens in a child process for the management program's broadcasts and
// hands them back as "NAME w l;" text once `expected` arrived or 10 s passed,
// with anything that followed within 300 ms.
class BusListener : public testing::BroadcastListener {
public:
    explicit BusListener(std::size_t expected);
};

}  // namespace qpx::manager::test
