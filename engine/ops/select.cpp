// Member selection. Not built yet: every member is selected, and renaming stops.
#include "engine/ops/select.h"

#include "support/diag.h"

bool member_selected(const file_info *) { return true; }
void apply_substitutions(file_info *) { fatal_code(-1, "%s: not built yet.\n", "apply_substitutions"); }
