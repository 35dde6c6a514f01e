// Run-time state that the main flow sets and every layer may read.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

// A time of day in seconds and microseconds.
struct micro_time {
    int64_t sec;
    int64_t usec;
};

extern int64_t own_uid;                        // effective user id after the reset (-1 before)
extern micro_time run_timestamp;               // when the run began
extern int64_t recent_window_begin;            // listings show the year before this
extern int64_t recent_window_end;              // ... and after this
extern const char *current_dir_arg;            // "-C" directory in force for name arguments
extern FILE *list_file_stream;                 // the open name list file
extern const char *list_file_name;             // its name in messages ("stdin" for "-")
extern volatile sig_atomic_t interrupt_count;  // hang-ups and interrupts received
extern micro_time newer_time;                  // modification time of opt_newer_file
extern int vesk_exit_code;                     // 0, or -2 after problems with single files
extern int64_t members_differing;              // compare mode: members found different
// The version text of the program, "vesk <number> (<cpu>-<vendor>-<os>)".
extern char *version_string;

// Every value above as before any run: the name list file closed (unless it
// is standard input), the version text freed (reset_run_state).
void forget_run_values();
