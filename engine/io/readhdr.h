// Recognising the archive on its first header and reading each next header.
#pragma once

#include "engine/format/header.h"

// The next member's header into block (for cpio only the first
// pr_header_size bytes): 0, or -1 when the archive has ended.
int read_next_header(tar_header_block *block);
// Called with a block whose first byte is NUL: true when the end of the
// archive is reached (both end blocks consumed).
bool check_eof_blocks(tar_header_block *block);
