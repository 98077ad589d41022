// Little-endian fields of the ring records, the driver messages and wave
// file chunks.
#pragma once

#include "bytes/byte_order.h"

namespace qpx::player {

using bytes::load_le16;
using bytes::load_le32;
using bytes::store_le16;
using bytes::store_le32;

}  // namespace qpx::player
