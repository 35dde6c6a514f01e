// Extended headers. Not built yet: reaching an entry ends the run.
#include "engine/io/xheader.h"

#include "support/diag.h"

void init_global_info_buffers() { fatal_code(-1, "%s: not built yet.\n", "init_global_info_buffers"); }
int read_xhdr_member(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "read_xhdr_member");
}
// Nothing to drop while no extended header can be read.
void reset_xattr_list() {}
