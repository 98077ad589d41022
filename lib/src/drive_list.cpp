// The per-drive container list kept in the registry, and the calls that
// read entries out of a list text.
#include <algorithm>
#include <cstring>

#include "catalogue_store.h"
#include "qpxdrv.h"
#include "registry/registry.h"
#include "wire/drive_list.h"

using namespace qpx::lib;
namespace wire = qpx::wire;

extern "C" {

int QPXGetContainerFiles(char* buffer, uint32_t size) {
    std::string text;
    if (int r = read_text("ContainerFiles", text); r != kReadOk) return r;
    return copy_out(text, buffer, size);
}

int QPXSetContainerFiles(const char* list) {
    if (!list) return kWriteFailed;
    return write_text("ContainerFiles", list);
}

int QPXGetContainerFromPosition(const char* list, int k, char* buffer, uint32_t size) {
    if (!list || !buffer || size == 0) return 0;
    if (k < 0) return 0;
    auto entry = wire::drive_list::entry(list, static_cast<std::size_t>(k));
    // The position just after the list's final ";" (or of an empty list)
    // reads as an empty entry, where the next drive's would be written.
    const std::string_view text(list);
    if (!entry && static_cast<std::size_t>(k) == wire::drive_list::entry_count(text) &&
        (text.empty() || text.back() == ';'))
        entry = std::string_view();
    // An entry that does not fit is refused rather than cut into another path.
    if (!entry || entry->size() >= size) return 0;
    std::copy(entry->begin(), entry->end(), buffer);
    buffer[entry->size()] = '\0';
    return 1;
}

int QPXDriveIsMounted(int k, const char* list) {
    if (!list || !*list || k < 0) return 0;
    auto entry = wire::drive_list::entry(list, static_cast<std::size_t>(k));
    return entry && wire::drive_list::names_container(*entry) ? 1 : 0;
}

int QPXContainerIsMounted(const char* list, const char* path) {
    if (!list || !path || !*path) return -1;
    const auto entries = wire::drive_list::entries(list);
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k] == path) return static_cast<int>(k);
    return -1;
}

int QPXCheckContainerFiles(void) {
    char letters[32] = {};
    if (QPXGetDriveLetters(letters, 0) == -1 || !letters[0]) return 0;
    const int found = static_cast<int>(std::strlen(letters));
    const int configured = QPXGetNumberOfUnits();
    if (found != configured) return found;

    // Clearing the reminder and rebuilding the list succeed or fail together.
    qpx::reg::Transaction tx(qpx::reg::Hive::LocalMachine);
    if (tx.status() != qpx::reg::kSuccess) return kWriteNoKey;
    if (QPXIsRebootNeeded() != 1) return 0;
    if (int r = QPXSetRebootNeeded(0); r != kWriteOk) return r;
    std::string old;
    int r = read_text("ContainerFiles", old);
    if (r == kReadNoKey) return r;  // a missing list (kReadMissing) is rebuilt empty
    r = write_text("ContainerFiles", wire::drive_list::resized(old, static_cast<std::size_t>(configured)));
    if (r != kWriteOk) return r;
    return tx.commit() == qpx::reg::kSuccess ? kWriteOk : kWriteFailed;
}

}  // extern "C"
