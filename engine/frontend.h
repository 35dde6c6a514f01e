// The functions every command line (frontends/<name>/) provides to the engine.
// Exactly one command line is linked into each archiver.
#pragma once

// Rewrites an old-style key-letter bundle in the first argument into separate
// options; may replace *argc and *argv with a new vector (the old one is kept).
void convert_compat_args(int *argc, char ***argv);

// Parses the whole command line (argv[0] is the program name) into the option
// state, handles help and version, runs the common checks; returns only when
// the command line is accepted. The caller's count and vector are not moved.
void parse_command_line(int argc, char **argv);

// Usage text on standard error, then exit with the status.
[[noreturn]] void print_usage(int status);
// The closing lines of the usage and help texts, on standard error.
void print_usage_trailer();
// Help and extended help on standard error, then exit with the status.
[[noreturn]] void print_help(int status);
[[noreturn]] void print_xhelp(int status);

// The option table of this command line (first entry "C*").
extern const char cli_option_table[];
