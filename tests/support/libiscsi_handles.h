// Owning handles for libiscsi's context and tasks, for tests that drive the
// iSCSI target with libiscsi (they link libiscsi themselves).
#pragma once

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <memory>

namespace qpx::testing {

struct IscsiContextCloser {
    void operator()(iscsi_context* c) const { iscsi_destroy_context(c); }
};
using Initiator = std::unique_ptr<iscsi_context, IscsiContextCloser>;

struct ScsiTaskFreer {
    void operator()(scsi_task* t) const { scsi_free_scsi_task(t); }
};
using Task = std::unique_ptr<scsi_task, ScsiTaskFreer>;

}  // namespace qpx::testing
