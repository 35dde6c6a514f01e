// The extraction driver. Not built yet: reaching an entry ends the run.
#include "engine/ops/extract.h"

#include "support/diag.h"

void extract_archive(const char *) { fatal_code(-1, "%s: not built yet.\n", "extract_archive"); }
