// Not built yet: reaching an entry ends the run.
#include "engine/io/tohdr.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

void fill_header_from_info(file_info *, tar_header_block *)
{
    fatal_code(-1, "%s: not built yet.\n", "fill_header_from_info");
}
void write_member_header(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "write_member_header");
}
void write_header_with_checksum(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "write_header_with_checksum");
}
