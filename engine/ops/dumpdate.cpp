// The dump-dates file. Not built yet: reaching an entry ends the run.
#include "engine/ops/dumpdate.h"

#include "support/diag.h"

void read_dump_dates(const char *) { fatal_code(-1, "%s: not built yet.\n", "read_dump_dates"); }
void write_dump_dates(const char *) { fatal_code(-1, "%s: not built yet.\n", "write_dump_dates"); }
