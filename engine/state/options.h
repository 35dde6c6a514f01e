// Option state: every setting the command lines write and the engine reads.
// Defaults live in options.cpp. The command lines write it while they parse,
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

// Commands.
extern int opt_create;
extern int opt_update;
extern int opt_append;
extern int opt_extract;
extern int opt_list;
extern int opt_diff;
extern int opt_copy;
extern int opt_no_extract;
extern int opt_print_archive_type;  // no command line sets it

// Archive, records and volumes.
extern const char *opt_archive_names[MAX_ARCHIVE_NAMES];
extern int opt_archive_count;
extern int current_archive_index;
extern int opt_blocks;          // record size in 512-byte blocks (20)
extern int64_t opt_block_size;  // record size in bytes (0: not given)
extern uint64_t opt_tape_size;  // bytes from the command line, 512-byte blocks after the checks
extern int opt_multi_volume;
extern const char *opt_new_volume_script;
extern const char *opt_label;
extern int opt_force_local;
extern int opt_not_tape;
extern int opt_read_full_records;
extern int opt_ignore_zeros;
extern int opt_no_pad_record;  // copy mode only, which is refused
extern int opt_nullout;
extern int opt_retry_open;     // no command line sets it
extern int64_t opt_fifo_size;  // read and checked, without effect: there is no FIFO process
extern int opt_use_fifo;       // always 0, for the same reason
extern FILE *opt_tty_file;
extern char opt_archive_key[10];  // "archive0="; index 7 is the drive character
constexpr int ARCHIVE_KEY_DIGIT = 7;

// Header type and format.
extern header_type hdrtype;                 // HT_XVESK
extern header_type opt_forced_header_type;  // negative: byte-swapped
extern int opt_old_tar;
extern int opt_no_dirslash;
extern int opt_no_xheader;              // no command line sets it
extern int opt_mode_type_bits;          // no command line sets it
extern int opt_dump_level;              // -1: no dump; no command line sets it
extern int opt_dump_mode;               // from a dump level or copy mode only: neither is reached
extern const char *opt_dumpdates_path;  // "/etc/tardumps"
extern int opt_write_dump_dates;        // no command line sets it
extern int opt_lowmem;                  // no command line sets it

// Listing and messages.
extern int opt_verbose;
extern int opt_verbose_names_only;
extern int opt_ls_listing;
extern int opt_block_number;
extern int opt_numeric;
extern int opt_time;
extern int opt_no_statistics;
extern int opt_fifostats;  // accepted, without effect (no FIFO)
extern int opt_debug;
extern int opt_xdebug;
extern int opt_quiet;             // no command line sets it
extern int opt_no_warnings;       // no command line sets it
extern int opt_ctime;             // no command line sets it
extern int opt_list_newest;       // no command line sets it
extern int opt_list_newest_file;  // no command line sets it
extern int opt_diffopts;          // bit set of compared attributes

// Extraction.
extern const char *opt_directory;
extern int opt_keep_old_files;
extern int opt_refresh_old_files;  // no command line sets it
extern int opt_unconditional;
extern int opt_unlink_first;
extern int opt_recursive_unlink;
extern int opt_ask_remove;         // no command line sets it
extern int opt_no_remove_prompt;   // no command line sets it
extern int opt_overwrite_dirs;     // no command line sets it
extern int opt_overwrite_top_dir;  // no command line sets it
extern int opt_no_dirs;            // no command line sets it
extern int opt_no_dirs_extract;
extern int opt_to_stdout;
extern int opt_force_holes;  // no command line sets it
extern int opt_no_restore_mtime;
extern int opt_no_same_owner;
extern int opt_same_permissions;
extern int opt_absolute_names;
extern int opt_allow_dotdot;
extern int opt_secure_links;
extern int opt_interactive;
extern int opt_interactive_rename;
extern int opt_restore;        // no command line sets it
extern int opt_metadata_only;  // no command line sets it
extern int opt_no_missing_links;

// Creation and selection.
extern const char *opt_files_from;  // "-": standard input
extern int opt_no_recursion;
extern int opt_one_file_system;
extern int opt_dereference;
extern int opt_follow_symlinks;
extern int opt_follow_args;
extern int opt_atime_preserve;
extern int opt_sparse;
extern int opt_sccs_skip_level;
extern int opt_return_to_initial_dir;
extern const char *opt_newer_file;
extern uint64_t opt_max_file_size;  // 0: no limit; no command line sets it
extern int opt_dir_headers_last;    // no command line sets it
extern int opt_skip_flagged_files;  // no command line sets it
extern int opt_dir_hardlinks;       // no command line sets it
extern int opt_copylinks;           // no command line sets it
extern int opt_hardlinks;           // no command line sets it
extern int opt_symlinks;            // no command line sets it
extern int opt_patterns_exclude;
extern int opt_pattern_args;
extern int opt_invert_match;
extern int opt_count_unmatched;  // a name argument that selects nothing is a problem of the run
extern int opt_args_keep_slash;  // a name argument's final "/" is part of what it matches (cpio)
extern int opt_one_match;
extern int opt_subst;
extern const char *opt_error_control_file;

// Compression, attributes and the rest.
extern int opt_gzip;
extern int opt_bzip2;
extern int opt_compress;
extern const char *opt_compress_program;
extern int opt_acl;
extern int opt_xattr;
extern int opt_xfflags;
extern int opt_no_fsync;
extern int opt_invoked_as_tar;
extern int opt_compat_f;
extern const char *opt_option_table;  // the build's option table

// The 20 entries every build's option table begins with ("C*" first), for
// joining in front of the build's own entries; the tail is the 19 after "C*"
// for a table whose -C is not the directory. Their variables, in the same
// order: COMMON_OPTION_VARIABLES (engine/run/optvalues.h).
#define COMMON_OPTION_TAIL                                                                                   \
    "help,xhelp,version,debug,xdebug#,xd#,time,no-statistics,fifostats,numeric,no-fifo,"                     \
    "no-fsync,bs&,fs&,/,..,secure-links,acl,xfflags"
#define COMMON_OPTION_ENTRIES "C*," COMMON_OPTION_TAIL
