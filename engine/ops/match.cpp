// Name arguments, patterns and name selection. Not built yet: reaching an entry ends the run.
#include "engine/ops/match.h"

#include "support/diag.h"

int add_pattern_option(const char *, void *) { fatal_code(-1, "%s: not built yet.\n", "add_pattern_option"); }
int add_name_arg(const char *) { fatal_code(-1, "%s: not built yet.\n", "add_name_arg"); }
void close_pattern_list() { fatal_code(-1, "%s: not built yet.\n", "close_pattern_list"); }
void report_unmatched() { fatal_code(-1, "%s: not built yet.\n", "report_unmatched"); }
