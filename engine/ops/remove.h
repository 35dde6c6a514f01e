// Removal of what stands where an extracted object is to be made. Never silent
// by default: it needs opt_no_remove_prompt, the user's own removal request
// (opt_unlink_first) or a "Y" at the prompt (interactive mode or
// opt_ask_remove); a nonempty directory goes only recursively, with
// opt_recursive_unlink or after a second "Y". Every removal goes through
// directory descriptors: a directory is opened without following a link and
// its entries are removed through it, so a directory swapped for a link while
// the removal runs is never entered.
#pragma once

struct fs_place;

// The object at the place's last component; name is the member's name for
// the prompts and messages. asked: the user's removal option asked for it
// (opt_unlink_first), rather than a creation that failed because something
// was in the way. True when the object was removed; refusals and failures
// are reported.
bool remove_before_extract(const fs_place *place, const char *name, bool asked);
// The object leaf in the directory dir, under the same rules.
bool remove_object(int dir, const char *leaf, const char *name, bool asked);
// Removes everything below the directory leaf in dir, depth first, then the
// directory itself; it never follows a symbolic link. False when anything
// stayed. Idle: remove_object takes a nonempty directory down by itself.
bool remove_directory_tree(int dir, const char *leaf, const char *name, bool asked);
// The budget of open directories is taken again from the host's limit, which
// a run may have raised (reset_run_state).
void forget_removal_budget();
