// Run-time state shared by the layers.
#include "engine/state/runstate.h"

#include <cstdlib>

#include "support/stream.h"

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

void forget_run_values()
{
    own_uid = -1;
    run_timestamp = {0, 0};
    recent_window_begin = recent_window_end = 0;
    current_dir_arg = nullptr;
    // Standard input is left open because the run did not open it. Any other name list stream is
    // closed before its pointer is dropped, so a later run in the same process does not inherit
    // it.
    if (list_file_stream != nullptr && list_file_stream != stdin)
        close_file_stream(list_file_stream);
    list_file_stream = nullptr;
    list_file_name = nullptr;
    interrupt_count = 0;
    newer_time = {0, 0};
    vesk_exit_code = 0;
    members_differing = 0;
    // free takes the null left by an earlier reset, so calling this twice frees nothing twice.
    free(version_string);
    version_string = nullptr;
}
