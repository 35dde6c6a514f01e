// Volume headers and volume labels. Not built yet: reaching an entry ends the run.
#include "engine/io/volhdr.h"

#include "support/diag.h"

void init_volume_info() { fatal_code(-1, "%s: not built yet.\n", "init_volume_info"); }
