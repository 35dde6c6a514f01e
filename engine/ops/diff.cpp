// Compare mode: archive members against the file system. Not built yet: reaching an entry ends the run.
#include "engine/ops/diff.h"

#include "support/diag.h"

void diff_archive() { fatal_code(-1, "%s: not built yet.\n", "diff_archive"); }
