// The GNU tar command line of welmot: key-letter bundles, the option table,
// refusals, usage, help and extended help (the routines of its command_line
// record, engine/state/frontend.h).
#pragma once

extern const char welmot_option_table[];
void welmot_convert_args(int *argc, char ***argv);
void welmot_parse(int argc, char **argv);
[[noreturn]] void welmot_usage(int status);
[[noreturn]] void welmot_help(int status);
[[noreturn]] void welmot_xhelp(int status);
void welmot_usage_trailer();

// Key letters of this command line, and those that take the following argument.
extern const char welmot_key_letters[];
extern const char welmot_moving_letters[];

// Blocking factor: a bare number counts 512-byte blocks, a scale letter bytes;
// stores the byte count into the int64_t that value points to.
int parse_blocking_factor(const char *text, void *value);
