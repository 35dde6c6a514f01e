// The Solaris tar command line of pelkis: key-letter bundles, the option table,
// drive digits, refusals, usage, help and extended help (the routines of its
// command_line record, engine/state/frontend.h). Its archive entries come from
// "/etc/default/tar", and its common checks turn the links report over when
// it is called as tar.
#pragma once

extern const char pelkis_option_table[];
void pelkis_convert_args(int *argc, char ***argv);
void pelkis_parse(int argc, char **argv);
[[noreturn]] void pelkis_usage(int status);
[[noreturn]] void pelkis_help(int status);
[[noreturn]] void pelkis_xhelp(int status);
void pelkis_usage_trailer();
