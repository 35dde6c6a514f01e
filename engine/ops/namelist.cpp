// The name list file: names read one per line, looked up by exact name. Not built yet: reaching an entry ends the run.
#include "engine/ops/namelist.h"

#include "support/diag.h"

void build_name_list(FILE *, int) { fatal_code(-1, "%s: not built yet.\n", "build_name_list"); }
