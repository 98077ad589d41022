/*
 * Publishes where the iSCSI target listens as a file in the run folder. Construction removes an
 * earlier file, and publish writes "address:port". withdraw removes the file only if this object
 * published it.
 */
#include "iscsi_portal.h"

#include <system_error>

#include "log.h"
#include "machine/machine_root.h"
#include "run_file.h"

namespace qpx::host {

std::filesystem::path iscsi_portal_path() { return machine::run_dir() / "qpxmport.iscsi"; }

IscsiPortal::IscsiPortal() {
    std::error_code ec;
    std::filesystem::remove(iscsi_portal_path(), ec);
}

void IscsiPortal::publish(const std::string& address, std::uint16_t port) {
    std::string error;
    // A failure leaves published_ false, so withdraw then removes nothing.
    if (!write_run_file(iscsi_portal_path(), address + ":" + std::to_string(port) + "\n", error)) {
        log_warning(error);
        return;
    }
    published_ = true;
}

void IscsiPortal::withdraw() {
    if (!published_) return;
    published_ = false;
    std::error_code ec;
    std::filesystem::remove(iscsi_portal_path(), ec);
}

}  // namespace qpx::host
