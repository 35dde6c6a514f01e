// Extended headers: reading extended-header members and the global values. Not built yet: reaching an entry ends the run.
#include "engine/io/xheader.h"

#include "support/diag.h"

void init_global_info_buffers() { fatal_code(-1, "%s: not built yet.\n", "init_global_info_buffers"); }
