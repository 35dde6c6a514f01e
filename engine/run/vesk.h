// Entry point and main flow of the archivers, common option checks, and the
// small services of the entry module.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/state/runstate.h"

struct command_line;

// The whole run of an archiver with the command line of its build.
int vesk_main(const command_line *cli, int argc, char **argv);

// Number of file arguments (the vector without the program name).
int count_file_args(int argc, char **argv, const char *table);
// Takes the "-C dir" options at the current position into *dir and leaves the
// vector at the next file argument: 1 there (also a word protected by "--",
// which the caller must take as it is, without parsing it again), 0 at the end.
int take_dir_arg(int *argc, char ***argv, const char **dir);
// The next name argument of a listing, extraction or comparison, with the "-C"
// directory in force taken into current_dir_arg: 1 with the vector at it, 0 at
// the end.
int next_name_arg(int *argc, char ***argv);
void open_list_file();
// What a listing, extraction or comparison selects from: the name list file
// (its "-C" directory then entered) or the file arguments, each with its "-C"
// directory; then the pattern list is closed. True when a name list was read.
bool load_name_selection(int argc, char **argv);
void stat_newer_file();

void on_sighup(int sig);
void on_sigint(int sig);
void on_sigquit(int sig);
void reraise_signal(int sig);

// Switches of the Solaris tar variant of the common checks (the other command
// lines leave them alone): the defaults file of the archive entries (null: the
// engine's), and the link-report flag toggled by a call under a tar name.
extern const char *archive_entry_file;
extern int toggle_link_report_as_tar;

// A refused command line: each line (given without its newline) as a
// diagnostic, then the usage text and status 255.
[[noreturn]] void refuse_with_usage(const char *line1, const char *line2 = nullptr);

// Common option checks, run by each command line after its parse.
void check_common_options(int old_tar, int keep_recursion, int use_tape, int device_char, int no_fifo,
                          int64_t record_size);
// The number of file arguments needed; refuses an empty creation.
int refuse_empty_create(int file_count, int needed);
