// Not built yet: reaching an entry ends the run.
#include "engine/io/longnames.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

bool name_to_tcb(file_info *, tar_header_block *) { fatal_code(-1, "%s: not built yet.\n", "name_to_tcb"); }
int split_prefix_name(const char *, int64_t, int)
{
    fatal_code(-1, "%s: not built yet.\n", "split_prefix_name");
}
void report_name_too_long(const char *, int64_t, int64_t)
{
    fatal_code(-1, "%s: not built yet.\n", "report_name_too_long");
}
void name_from_header(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "name_from_header");
}
void undo_prefix_split(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "undo_prefix_split");
}
int read_long_name_member(tar_header_block *, file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "read_long_name_member");
}
void write_long_name_members(file_info *)
{
    fatal_code(-1, "%s: not built yet.\n", "write_long_name_members");
}
void write_long_name_member(file_info *, const char *, int64_t, const char *, uint32_t)
{
    fatal_code(-1, "%s: not built yet.\n", "write_long_name_member");
}
