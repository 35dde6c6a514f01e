// Sparse members.
#include "engine/io/hole.h"

#include "engine/format/fileinfo.h"
#include "engine/io/buffer.h"
#include "support/diag.h"

int skip_sparse_ext_blocks(tar_header_block *block)
{
    // Any nonzero continuation byte means another extension block follows.
    bool more = block->gnu.isextended != 0;
    while (more) {
        if (read_archive_bytes(block, TAR_BLOCK_SIZE) < TAR_BLOCK_SIZE)
            return -1;
        more = block->bytes[504] != 0;
    }
    return 0;
}

bool extract_sparse(FILE *, file_info *) { fatal_code(-1, "%s: not built yet.\n", "extract_sparse"); }

bool diff_sparse(FILE *, file_info *) { fatal_code(-1, "%s: not built yet.\n", "diff_sparse"); }

bool write_zero_runs_as_holes(FILE *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "write_zero_runs_as_holes");
}
