// Entry point and main flow of the archivers, common option checks, and the
// small services of the entry module.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/ops/args.h"
#include "engine/state/runstate.h"

struct command_line;

// The whole run of an archiver with the command line of its build.
int vesk_main(const command_line *cli, int argc, char **argv);

// What a listing, extraction or comparison selects from: the name list file
// (its "-C" directory then entered) or the file arguments, each with its "-C"
// directory; then the pattern list is closed. True when a name list was read.
bool load_name_selection(int argc, char **argv);
void stat_newer_file();

// Closes the terminal the run opened for its questions and volume prompts
// (reset_run_state).
void forget_terminal();

void on_sighup(int sig);
void on_sigint(int sig);
void on_sigquit(int sig);
void reraise_signal(int sig);

// A refused command line: each line (given without its newline) as a
// diagnostic, then the usage text and status 255.
[[noreturn]] void refuse_with_usage(const char *line1, const char *line2 = nullptr);
// One option a command line refuses: its lines, said when it was given.
struct refusal_row {
    bool given;
    const char *line1;
    const char *line2 = nullptr;
};
// Refuses with the first row given, as refuse_with_usage; returns when no
// row was given.
void refuse_given(const refusal_row *rows, size_t count);
template <size_t N>
void refuse_given(const refusal_row (&rows)[N])
{
    refuse_given(rows, N);
}

// Common option checks, run by each command line after its parse. The Solaris
// tar command line first sets the switches of its variant, archive_entry_file
// and toggle_link_report_as_tar (option state, engine/state/options.h).
void check_common_options(int old_tar, int keep_recursion, int use_tape, int device_char, int no_fifo,
                          int64_t record_size);
// The number of file arguments needed; refuses an empty creation.
int refuse_empty_create(int file_count, int needed);
