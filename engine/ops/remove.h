// Removal of what stands where an extracted object is to be made. Never silent
// by default: it needs opt_no_remove_prompt, the user's own removal request
// (opt_unlink_first) or a "Y" at the prompt (interactive mode or
// opt_ask_remove); a nonempty directory goes only recursively, with
// opt_recursive_unlink or after a second "Y".
#pragma once

#include <cstdint>

// asked: the user's removal option asked for it (opt_unlink_first), rather
// than a creation that failed because something was in the way. True when
// the object was removed; refusals and failures are reported.
bool remove_before_extract(const char *name, bool asked);
bool remove_object(const char *name, bool asked);
// Removes everything below the directory, depth first, then the directory;
// it never follows a symbolic link. False when anything stayed.
bool remove_directory_tree(const char *name, bool asked);

// Grows at every successful removal: what was learned about paths before may
// no longer hold.
extern uint64_t removal_generation;
