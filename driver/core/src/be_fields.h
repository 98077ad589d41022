// Fields of command blocks and answers.
#pragma once

#include "bytes/byte_order.h"

namespace qpx::driver {

using bytes::load_le16;
using bytes::load_le32;
using bytes::load_be16;
using bytes::load_be24;
using bytes::load_be32;
using bytes::store_be16;
using bytes::store_be32;

}  // namespace qpx::driver
