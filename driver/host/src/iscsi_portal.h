// Where the iSCSI target listens, for programs and scripts of the machine:
// run/qpxmport.iscsi holds "address:port" and a line end while the target
// listens. Made under the host's instance lock, so a file a host that did
// not end cleanly left behind is removed first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qpx::host {

std::filesystem::path iscsi_portal_path();

class IscsiPortal {
public:
    IscsiPortal();  // removes a portal file left behind
    ~IscsiPortal() { withdraw(); }
    IscsiPortal(const IscsiPortal&) = delete;
    IscsiPortal& operator=(const IscsiPortal&) = delete;

    // Writes the file whole (through a temporary file); a failure is logged.
    void publish(const std::string& address, std::uint16_t port);
    void withdraw();

private:
    bool published_ = false;
};

}  // namespace qpx::host
