/*
 * Formats a numbered message from the compilation string table, which is built on first call.
 */
#include "qpx/compilation/texts.h"

#include "messages/string_table.h"

extern const char qpx_compilation_strings[];

namespace qpx::compilation::texts {

std::string format(int id, const std::vector<std::string>& args) {
    static const ui::StringTable table(qpx_compilation_strings);
    return table.format(id, args);
}

}  // namespace qpx::compilation::texts
