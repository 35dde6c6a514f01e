// Stubs for the operations that are not built yet: reaching one ends the run.
#include "engine/pending.h"

#include "support/diag.h"

// Marked [[noreturn]] so that stubs with a return type, such as add_pattern_option or
// begin_new_volume, need no return statement. The message carries the stub's own name, so the
// diagnostic shows which operation was reached.
[[noreturn]] static void not_built(const char *name) { fatal_code(-1, "%s: not built yet.\n", name); }

// The unnamed parameters keep the published signatures. No stub reads its arguments, and each one
// ends in not_built.
int add_pattern_option(const char *, void *) { not_built("add_pattern_option"); }
int add_name_arg(const char *) { not_built("add_name_arg"); }
void close_pattern_list() { not_built("close_pattern_list"); }
void report_unmatched() { not_built("report_unmatched"); }
void build_name_list(FILE *, int) { not_built("build_name_list"); }
void init_global_info_buffers() { not_built("init_global_info_buffers"); }
void init_volume_info() { not_built("init_volume_info"); }
void list_archive() { not_built("list_archive"); }
void extract_archive(const char *) { not_built("extract_archive"); }
void diff_archive() { not_built("diff_archive"); }
void scan_to_archive_end() { not_built("scan_to_archive_end"); }
void run_create_mode(int, char **) { not_built("run_create_mode"); }
void change_volume(int) { not_built("change_volume"); }
// The record buffer gets no byte count back from this stub, because the run ends before it could
// return one.
int64_t begin_new_volume(char *, int64_t) { not_built("begin_new_volume"); }
void next_input_volume() { not_built("next_input_volume"); }
void write_cpio_trailer() { not_built("write_cpio_trailer"); }
void report_missing_links() { not_built("report_missing_links"); }
void read_dump_dates(const char *) { not_built("read_dump_dates"); }
void write_dump_dates(const char *) { not_built("write_dump_dates"); }
