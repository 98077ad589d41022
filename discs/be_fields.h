// Big-endian fields of SCSI command blocks and answers.
#pragma once

#include "bytes/byte_order.h"

namespace qpx::cdrom {

using bytes::load_be16;
using bytes::load_be32;
using bytes::store_be16;
using bytes::store_be24;
using bytes::store_be32;

}  // namespace qpx::cdrom
