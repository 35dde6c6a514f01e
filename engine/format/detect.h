// Recognising the header type of an archive by its first block.
#pragma once

#include "engine/state/hdrtype.h"

// The header type of a first block, by the families in their order (tar, bar,
// cpio); when nothing fits and no_swap is not set, the block with its bytes
// swapped in pairs gives the negated type. 0 when nothing fits.
header_type detect_header_type(const unsigned char *block, bool no_swap);
