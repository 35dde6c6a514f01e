// Not built yet: reaching an entry ends the run.
#include "engine/io/fromhdr.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

int fill_info_from_header(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "fill_info_from_header");
}
