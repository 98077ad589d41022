/*
 * Converts one catalogue entry between its comma-separated text and an IndexRecord.
 * parse_index_record reads the fields left to right with next_field, and the last field takes
 * whatever text remains. format_index_record writes the fields in the same order. For example,
 * path "x.qim", no drive, flags 2, key 65 and application "run,now" give "x.qim,,2,65,run,now",
 * and parsing that gives the same record back.
 */
#include "index_record.h"

#include <cstdlib>

namespace qpx::manager {
namespace {

// The field up to the next "," (or the rest), advancing `text` past it.
std::string_view next_field(std::string_view& text, bool rest) {
    std::size_t comma = rest ? std::string_view::npos : text.find(',');
    std::string_view field = text.substr(0, comma);
    // When no comma is left, text becomes empty, so any later fields read as empty: the drive
    // becomes ' ' and the numbers become 0.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    return field;
}

std::uint16_t number(std::string_view field) {
    // atoi returns 0 for text that isn't a number. The cast keeps the low 16 bits, so "65537"
    // becomes 1 and "-1" becomes 65535.
    return static_cast<std::uint16_t>(std::atoi(std::string(field).c_str()));
}

}  // namespace

IndexRecord parse_index_record(std::string_view text) {
    IndexRecord record;
    record.path = next_field(text, false);
    std::string_view drive = next_field(text, false);
    // Only the first character of the drive field is kept. An empty field gives ' ', which
    // has_default_drive treats as no drive.
    record.default_drive = drive.empty() ? ' ' : drive.front();
    record.hotkey_flags = number(next_field(text, false));
    record.hotkey_key = number(next_field(text, false));
    record.start_application = next_field(text, true);
    return record;
}

std::string format_index_record(const IndexRecord& record) {
    std::string text = record.path + ",";
    // No drive leaves the field empty, so parsing gives ' ' back.
    if (record.has_default_drive()) text += record.default_drive;
    text += "," + std::to_string(record.hotkey_flags) + "," + std::to_string(record.hotkey_key) + "," +
            record.start_application;
    return text;
}

}  // namespace qpx::manager
