// The POSIX pax command line of ronth: -r and -w select listing, extraction,
// writing, appending, updating or (refused) copying; the option table, -x
// formats, -s substitutions, -p letters, refusals, usage, help and extended
// help (the routines of its command_line record, engine/state/frontend.h).
#pragma once

extern const char pax_option_table[];
void pax_convert_args(int *argc, char ***argv);
void pax_parse(int argc, char **argv);
[[noreturn]] void pax_usage(int status);
[[noreturn]] void pax_help(int status);
[[noreturn]] void pax_xhelp(int status);
void pax_usage_trailer();
