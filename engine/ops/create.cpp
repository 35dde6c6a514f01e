// The creation driver. Not built yet: reaching an entry ends the run.
#include "engine/ops/create.h"

#include "support/diag.h"

void run_create_mode(int, char **) { fatal_code(-1, "%s: not built yet.\n", "run_create_mode"); }
