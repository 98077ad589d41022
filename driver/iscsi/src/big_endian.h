// Big-endian fields of PDUs.
#pragma once

#include "bytes/byte_order.h"

namespace qpx::iscsi {

using bytes::load_be16;
using bytes::load_be24;
using bytes::load_be32;
using bytes::load_be64;
using bytes::store_be16;
using bytes::store_be24;
using bytes::store_be32;
using bytes::store_be64;

}  // namespace qpx::iscsi
