// Append and update: the scan to the end of the archive. Not built yet: reaching an entry ends the run.
#include "engine/ops/append.h"

#include "support/diag.h"

void scan_to_archive_end() { fatal_code(-1, "%s: not built yet.\n", "scan_to_archive_end"); }
