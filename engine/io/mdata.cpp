// Not built yet: reaching an entry ends the run.
#include "engine/io/mdata.h"

#include "engine/format/fileinfo.h"
#include "support/diag.h"

int read_member_data(file_info *, member_data_callback, void *, int64_t, const char *)
{
    fatal_code(-1, "%s: not built yet.\n", "read_member_data");
}
bool write_file_data(FILE *, file_info *) { fatal_code(-1, "%s: not built yet.\n", "write_file_data"); }
int skip_member_data(file_info *) { fatal_code(-1, "%s: not built yet.\n", "skip_member_data"); }
int64_t discard_data_cb(void *, const char *, int64_t)
{
    fatal_code(-1, "%s: not built yet.\n", "discard_data_cb");
}
