// Option state: every setting the command lines write and the engine reads.
// Each variable is a row of optlist.h (type, name, default), declared here
// and defined in options.cpp. The command lines write it while they parse,
// the common option checks (engine/run/vesk.cpp) complete it, and from then
// on it is read-only but for these run-time changes:
// - current_archive_index: each volume change moves it to the next name;
// - opt_archive_names: the null archive's entry becomes "null" when opened;
// - opt_read_full_records: set by the opener for standard input, pipes and compressed input;
// - opt_gzip, opt_bzip2: set by the opener when it recognises a compressed archive;
// - hdrtype: the type found on the first header read;
// - hdrtype, opt_forced_header_type: for update and append, the archive's own type once scanned;
// - opt_diffopts: the comparison takes out what the archive's format cannot hold.
// Everything else a call needs beyond the options is its argument or run
// state of its own (engine/state/runstate.h). What the variables that no
// command line sets switch on is kept idle on purpose: the tests set them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/state/hdrtype.h"

// Room in opt_archive_names.
constexpr int MAX_ARCHIVE_NAMES = 100;
typedef const char *archive_name_list[MAX_ARCHIVE_NAMES];
// The defaults-file key, "archive0=": ARCHIVE_KEY_DIGIT is the drive character.
typedef char archive_key_text[10];
constexpr int ARCHIVE_KEY_DIGIT = 7;

#define OPTION(type, name, value) extern type name;
#include "engine/state/optlist.h"
#undef OPTION

// Every option back to its default, as a program starts. The programs run
// once and never call it; the tests call it before each test. The run state
// has its own reset (reset_run_state), which leaves the options alone.
void reset_options();

// The 20 entries every build's option table begins with ("C*" first), for
// joining in front of the build's own entries; the tail is the 19 after "C*"
// for a table whose -C is not the directory. Their variables, in the same
// order: COMMON_OPTION_VARIABLES (engine/run/optvalues.h).
#define COMMON_OPTION_TAIL                                                                                   \
    "help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,"                     \
    "no-fsync,bs&,fs&,/,..,secure-links,acl,xfflags"
#define COMMON_OPTION_ENTRIES "C*," COMMON_OPTION_TAIL
