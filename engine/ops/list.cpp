// List mode and listing lines. Not built yet: reaching an entry ends the run.
#include "engine/ops/list.h"

#include "support/diag.h"

void list_archive() { fatal_code(-1, "%s: not built yet.\n", "list_archive"); }
