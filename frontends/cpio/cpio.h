// The cpio command line of dusket: -o writes, -i reads (-it lists), -p is
// refused as copy mode; the option table, the record sizes of -B and -C,
// refusals, usage, help and extended help (the routines of its command_line
// record, engine/state/frontend.h).
#pragma once

extern const char cpio_option_table[];
void cpio_convert_args(int *argc, char ***argv);
void cpio_parse(int argc, char **argv);
[[noreturn]] void cpio_usage(int status);
[[noreturn]] void cpio_help(int status);
[[noreturn]] void cpio_xhelp(int status);
void cpio_usage_trailer();
