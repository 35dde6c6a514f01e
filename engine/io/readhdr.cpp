// Not built yet: reaching an entry ends the run.
#include "engine/io/readhdr.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

int read_next_header(tar_header_block *) { fatal_code(-1, "%s: not built yet.\n", "read_next_header"); }
bool check_eof_blocks(tar_header_block *) { fatal_code(-1, "%s: not built yet.\n", "check_eof_blocks"); }
