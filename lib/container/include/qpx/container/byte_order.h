// Field access of the on-disk layouts: the byte-order helpers every part
// shares, under the container's names.
#pragma once

#include "bytes/byte_order.h"

namespace qpx::container {

using bytes::load_le16;
using bytes::load_le32;
using bytes::load_be32;
using bytes::store_le16;
using bytes::store_le32;
using bytes::store_be32;

}  // namespace qpx::container
