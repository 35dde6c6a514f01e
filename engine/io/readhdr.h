// Recognising the archive on its first header, reading each next header and
// decoding it through the layout's row.
#pragma once

#include "engine/format/header.h"

struct file_info;

// The next member's header into block (for cpio only the first
// pr_header_size bytes): 0, or -1 when the archive has ended.
int read_next_header(tar_header_block *block);
// The same, the first header taken for the archive's own type whatever type
// the command line names: the scan of an archive that members are added to.
int read_header_as_found(tar_header_block *block);
// Called with a block whose first byte is NUL: true when the end of the
// archive is reached (both end blocks consumed). After a lone zero block
// the block after it is in block.
bool check_eof_blocks(tar_header_block *block);
// The header alone through the layout's decoder (the host's owner lookups,
// damaged fields said and counted); extended: an extended header of the
// member's own came before it. The decoder's result (0: read).
int decode_header(tar_header_block *block, file_info *info, bool extended);
// The warnings about headers given once a run may be given again.
void forget_header_warnings();
// No layout waits for the first header after a zero block read first.
void forget_pending_layout();
// After a member that was refused and passed over (its name could not be
// taken): reads the next header into block as the callers' loops would after
// a member. 0, or -1 at the end of the archive.
int read_header_after_refused(tar_header_block *block);
// Reading a damaged cpio archive on is not possible: ends the program.
[[noreturn]] void cpio_resync();
