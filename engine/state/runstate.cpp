// Run-time state shared by the layers.
#include "engine/state/runstate.h"

int64_t own_uid = -1;
micro_time run_timestamp = {0, 0};
int64_t recent_window_begin = 0;
int64_t recent_window_end = 0;
const char *current_dir_arg = nullptr;
FILE *list_file_stream = nullptr;
const char *list_file_name = nullptr;
volatile sig_atomic_t interrupt_count = 0;
micro_time newer_time = {0, 0};
int vesk_exit_code = 0;
int64_t members_differing = 0;
char *version_string = nullptr;
