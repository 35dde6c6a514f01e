// Member names changed by ed-like substitutions ("/old/new/gp", any delimiter)
// and by interactive renaming at a prompt on the terminal.
#pragma once

#include "engine/format/fileinfo.h"

union tar_header_block;

// Substitution expressions one run may hold.
constexpr int MAX_SUBSTS = 100;
// Longest name a substitution may give (the buffer holds one more: a rename
// answer as long as the host's bound).
constexpr int SUBST_NAME_MAX = (int)MAX_NAME_BYTES - 1;

// The new name of the last substitution or rename; a member's f_name points
// here until the next member is handled.
extern char new_name_buf[SUBST_NAME_MAX + 2];

// One expression (an option-table callback); flag (an int) is set to 1.
// Returns 1. A bad flag letter, the 101st expression or a bad pattern ends
// the program.
int add_subst_pattern(const char *expr, void *flag);
enum subst_result : int {
    SUBST_NONE = 0,      // no expression matched the name
    SUBST_RENAMED = 1,   // f_name points to new_name_buf (possibly empty)
    SUBST_OVERFLOW = -1  // the new name or link name would pass the bound: f_name is empty
};
// Runs the member's name through the expressions in order; the first that
// matches renames it: f_name then points to new_name_buf and f_namelen is set.
// The link name of a hard-link member is run through them first, without
// printing, so that the link names the renamed member. An overflow of
// either leaves the member out: said with its name as stored, counted as a
// name too long (unless the error-control file hides it).
subst_result apply_substitutions(file_info *info);
// Expression index applied to name[0..len): new_name_buf, or null when the old
// text matches nowhere. After an empty match the walk steps over one
// character, so that "g" with an old text matching nothing ends. After an
// overflow new_name_buf is empty and *overflowed (when given) is the
// message that says which one; nothing is printed.
char *subst_one(const char *name, int len, int index, const char **overflowed = nullptr);
// True when text[0..len) holds neither "&" nor "\".
bool is_plain_replacement(const char *text, int len);
// Writes the new text at pos ("&": the matched text, "\x": x) followed by the
// rest of the name that stood behind the match; everything stays before end.
// Returns the length of the replacement, or -1 after an overflow (the caller
// says it).
int expand_replacement(char *pos, const char *matched, int matched_len, const char *repl, int repl_len,
                       const char *end);

// Whether what already stands at the name the user typed refuses it (the
// caller's rules on existing files; they say why).
typedef bool (*typed_name_check_fn)(file_info *info);

// The get/put prompt of interactive mode (the pax form with
// opt_interactive_rename). True: handle the member, possibly renamed (f_name
// and f_namelen describe the answer). False: skip it; also at the end of the
// terminal's input and when there is no terminal. The header block is not used.
// The member is shown first: its listing line with opt_verbose, else its
// one-line report. refuses (extraction passes its rules; null: none) may
// refuse a typed name: the member is then skipped.
bool ask_rename(tar_header_block *header, file_info *info, typed_name_check_fn refuses = nullptr);
// "NAME change?": an empty answer skips the member, "." keeps its name, any
// other answer is the new name.
bool ask_rename_pax(tar_header_block *header, file_info *info, typed_name_check_fn refuses = nullptr);

// Forgets every expression (for tests).
void reset_substitutions();
