// Not built yet: reaching an entry ends the run.
#include "engine/io/cpioio.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

int fill_info_from_cpio(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "fill_info_from_cpio");
}
void write_cpio_member_header(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "write_cpio_member_header");
}
void cpio_resync() { fatal_code(-1, "Cpio resync not yet implemented.\n"); }
