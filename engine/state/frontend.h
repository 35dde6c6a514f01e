// What each command line (frontends/<name>/) hands the engine: its routines
// and texts as one record, so that the engine never names a front end. Each
// archiver's entry file passes its record to vesk_main.
#pragma once

#include "engine/state/hooks.h"

struct command_line {
    const char *name;  // the command line's program name, "welmot" say
    // First entry "C*" (the directory), or on a command line whose -C is not
    // the directory, another "C" entry of the same length.
    const char *option_table;
    // Rewrites an old-style key-letter bundle in the first argument into
    // separate options; may replace *argc and *argv with a new vector.
    void (*convert_compat_args)(int *argc, char ***argv);
    // Parses the whole command line (argv[0] is the program name) into the
    // option state, handles help and version, runs the common checks; returns
    // only when the command line is accepted.
    void (*parse_command_line)(int argc, char **argv);
    // Usage, help and extended help on standard error; each then exits with
    // the status.
    void (*print_usage)(int status);
    void (*print_help)(int status);
    void (*print_xhelp)(int status);
    // The closing lines of the usage and help texts, on standard error.
    void (*print_usage_trailer)();
    // The word that chooses a header layout, put before the layout's name
    // ("H=" gives "H=pax"); null when this command line cannot choose one.
    const char *layout_option;
    // A command of this program that writes an archive of "dir" to
    // standard output, for the hint on compressed archives.
    const char *create_example;
};

// The record of this run is active_command_line (engine/state/hooks.h); null
// until vesk_main sets it. These call through it; without one they only exit
// with the status.
[[noreturn]] void print_usage(int status);
[[noreturn]] void print_help(int status);
[[noreturn]] void print_xhelp(int status);
void print_usage_trailer();
