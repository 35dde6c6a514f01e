// The hard-link table: files with several links, archived once. Not built yet: reaching an entry ends the run.
#include "engine/ops/lhash.h"

#include "support/diag.h"

void report_missing_links() { fatal_code(-1, "%s: not built yet.\n", "report_missing_links"); }
