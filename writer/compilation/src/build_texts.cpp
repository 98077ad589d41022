/*
 * Turns a build message number and its arguments into text, using one string table loaded on first
 * use and shared by later calls.
 */
#include "build_texts.h"

#include "messages/string_table.h"

extern const char qpx_compilation_writer_strings[];

namespace qpx::compilation_writer::texts {

std::string format(int id, const std::vector<std::string>& args) {
    static const ui::StringTable table(qpx_compilation_writer_strings);
    return table.format(id, args);
}

}  // namespace qpx::compilation_writer::texts
