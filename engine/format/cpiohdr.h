// cpio header layouts: binary ("bin"), portable octal ("cpio", "odc") and the
// SVR4 hexadecimal headers ("asc", "crc").
#pragma once

#include "engine/state/hdrtype.h"

// HT_BIN, or -HT_BIN when the binary header at block (512 bytes) comes from a
// stream whose bytes were exchanged in pairs.
header_type cpio_binary_byte_order(const unsigned char *block);
