// Option values: numbers with scale letters, archive names, header types,
// pax -p letters, the compared-attribute list; help and version dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/state/diffbits.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"

// The version text, "vesk <version> (<cpu>-<vendor>-<os>)"; null until built.
extern const char vesk_version_number[];

// Parses a number with scale letters and products. *status is set to -1 on bad
// text (including a value beyond 64 bits); when it is not 1 on entry nothing
// is parsed and the result is 0.
int64_t parse_scaled_number(const char *text, int *status);

// Option-table callbacks (value text, user argument = the variable to fill):
// 1 accepted, -1 refused.
int parse_number_long(const char *text, void *value);   // int64_t *, refused beyond 32 bits
int parse_number_llong(const char *text, void *value);  // int64_t *
// A bare number in 512-byte blocks (int64_t *), or in kilobytes (uint64_t *,
// negative values refused); with a scale letter or a final "." in bytes.
int parse_number_blocks(const char *text, void *value);
int parse_number_kbytes(const char *text, void *value);
int parse_number_default_unit(const char *text, int64_t *value, int64_t unit);
// parse_number_default_unit, then refused (with a message) beyond 32 bits.
int parse_number_long_in(const char *text, int64_t *value, int64_t unit);
// The blocking factor of the tar command lines: a bare number counts 512-byte
// blocks, a scale letter bytes; the byte count goes into the int64_t at value,
// refused beyond 32 bits.
int parse_blocking_factor(const char *text, void *value);
int add_archive_name(const char *name, void *unused);
int parse_header_type_option(const char *text, void *type);  // header_type *
int parse_pax_p_option(const char *text, void *unused);
int parse_diffopts_list(const char *text, void *bits);  // int * (opt_diffopts)

// The variables of the entries every option table begins with
// (COMMON_OPTION_ENTRIES), in table order, for a command line's call of the
// option parser. flags is the command line's own record holding the four that
// are not engine variables: help, xhelp, version and no_fifo. The tail's list
// leaves out the directory, for a table whose first entry is its own.
#define COMMON_OPTION_TAIL_VARIABLES(flags)                                                                  \
    &(flags).help, &(flags).xhelp, &(flags).version, &opt_debug, &opt_xdebug, &opt_xdebug, &opt_time,        \
        &opt_no_statistics, &opt_fifostats, &opt_numeric, &(flags).no_fifo, &opt_no_fsync,                   \
        parse_number_long, &opt_block_size, parse_number_long, &opt_fifo_size, &opt_absolute_names,          \
        &opt_allow_dotdot, &opt_secure_links, &opt_acl, &opt_xfflags
#define COMMON_OPTION_VARIABLES(flags) &opt_directory, COMMON_OPTION_TAIL_VARIABLES(flags)

[[noreturn]] void print_diffopts_help(int status);
[[noreturn]] void print_header_types_and_exit(int status);

void build_version_string();
// Prints help, extended help or the version and exits when the flag is set.
void handle_help_version(const char *program, int help, int xhelp, int version);

// The usage texts the command lines share.
void print_usage_line();  // "Usage:\t<program> cmd [options] file1 ... filen"
void print_text_lines(const char *const *lines, size_t count);
// Where the fuller interface is, and the command line this program follows.
void print_interface_trailer(const char *fuller, const char *interface);
// The extended help: the options every command line has beyond its standard,
// their words after dash ("--" or "-"), and the standard named; then the exit.
[[noreturn]] void print_extended_help(const char *dash, const char *standard, int status);
// The short usage: where help (help_word, xhelp_word) and the header-type
// list (header_word; null: none) are found, the trailer; then the exit.
[[noreturn]] void print_short_usage(const char *help_word, const char *xhelp_word, const char *header_word,
                                    int status);
