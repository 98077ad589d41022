#include "iscsi_portal.h"

#include <fstream>
#include <system_error>

#include "log.h"
#include "machine/machine_root.h"

namespace qpx::host {

std::filesystem::path iscsi_portal_path() { return machine::run_dir() / "qpxmport.iscsi"; }

IscsiPortal::IscsiPortal() {
    std::error_code ec;
    std::filesystem::remove(iscsi_portal_path(), ec);
}

void IscsiPortal::publish(const std::string& address, std::uint16_t port) {
    const auto path = iscsi_portal_path();
    const auto temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << address << ':' << port << '\n';
        out.flush();
        if (!out) {
            log_warning("cannot write " + path.string());
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        log_warning("cannot write " + path.string() + ": " + ec.message());
        std::filesystem::remove(temp, ec);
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
