// Name arguments, patterns and name selection: which archive members an
// operation touches. One table holds the pattern options (exclude patterns,
// added while the command line is parsed) and, after them, the name arguments
// of a listing, extraction or comparison; each entry keeps the "-C" directory
// that was in force when it was added.
#pragma once

#include <cstddef>

// Pattern options and name arguments together.
constexpr int MAX_PATTERNS = 100;

// The "-C" directory in force while the file arguments are taken
// (current_dir_arg, engine/state/runstate.h): each name argument keeps it, and
// selecting a member for extraction or comparison moves the process into its
// argument's directory.
// Set by close_pattern_list when patterns or name arguments are in force.
extern int name_match_active;

// An exclude pattern (an option-table callback; the user argument is not
// used). Returns 1. A bad pattern or the 101st entry ends the program.
int add_pattern_option(const char *pattern, void *unused);
// A file argument of a listing, extraction or comparison; a pattern when the
// command line takes patterns (opt_pattern_args) and the text is not plain.
// Final "/" are left out of the match (the argument "d/" selects what "d"
// does) unless opt_args_keep_slash, and leading ones as selected_part says.
// Returns 1. The text must live for the whole run; messages show it whole.
int add_name_arg(const char *arg);
// Finishes the table once the command line and the file arguments are in.
void close_pattern_list();

// The selection of one member. A match that stops just before a "/" that
// ends the name covers it whole (the argument "d" matches the member "d/").
bool match_member_name(const char *name);
// Index of the argument entry that matched, or -1; inverted (opt_invert_match):
// -1 when one matched, the end of the entries when none did.
int match_args(const char *name, size_t len);
bool match_plain_arg(int i, const char *name, size_t len);
bool match_pattern_arg(int i, const char *name, size_t len);

// The one call that listing, extraction and comparison make per member: the
// name list when one was read (with the exclude patterns still rejecting what
// they match), else the name arguments and patterns, else every member.
bool member_selected(const char *name);

// "'%s' did not match" for each entry never matched; nothing without name
// arguments. A name argument has matched once it selected any member: the
// argument dir of an archive that holds dir/a and dir/b but no member dir
// selected both and is not reported. A pattern option has matched once it
// matched a whole name.
void report_unmatched();
// The name arguments that matched no member.
int unmatched_name_args();
void dump_pattern_state();

// True when text holds none of ! # $ % * ? [ \ ] ^ { }.
bool is_plain_string(const char *text);
// The text behind the last "/", or the whole text.
const char *last_path_component(const char *path);

// Empties the table (for tests; the program never needs it).
void reset_name_selection();
