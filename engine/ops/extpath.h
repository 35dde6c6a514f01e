// Paths of extracted members: the ".." test, the leading "/", where a
// member's name may lead, the place of its last component, and the parent
// directories made after a failed creation. Every place is opened beneath
// the directory the extraction writes into (the working directory) by the
// kernel, afresh for each member or kept while members share it: the string
// tests give the messages, the descriptors are the guarantee.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fs/beneath.h"

struct file_info;

// The next component of path at or after p (leading slashes passed over) and
// its length; null at the end.
const char *next_component(const char *p, size_t *len);
// True when a component of path is exactly ".." (runs of "/" are one
// separator); an empty path gives false.
bool has_dotdot_component(const char *path);
// Steps f_name, and f_lname unless the member is a symbolic link, past every
// leading "/"; warns once per run ("WARNING: skipping leading '/' on
// filenames.") unless opt_no_warnings.
void strip_leading_slash(file_info *info);
// Set once that warning is given.
extern bool warned_leading_slash;

// True when path, read as text, climbs above its start ("..", "a/../..").
bool leaves_as_text(const char *path);
// Where a name may lead: anywhere with opt_absolute_names, or when it climbs
// out as text through a ".." that opt_allow_dotdot allows, or that is the
// user's own choice (confirmed: the user accepted the name at the
// interactive prompt); else only below the working directory (links
// followed only while they stay there).
reach member_reach(const char *name, bool confirmed);

// What finding a member's place gave.
enum class place_found {
    yes,      // place->dir holds the last component's directory
    missing,  // a directory on the way is missing or no directory: the creation makes it
    refused,  // reported and counted: the name or its way leads outside
};
// Whether the member may use the directory kept from the member before: a
// regular file or a hard link; any other member resolves its way afresh
// (and drops the kept one).
bool shares_directory(const file_info *info);
// The place of a member's name, reached as member_reach(name, confirmed)
// allows (place->how). A refusal (an absolute name, ".." unless confirmed, a
// way through a link that leads outside) is reported and counted as
// "SECURITY" (the path-name count); the driver asks once per member. share:
// the directory kept from the members before may serve (resolve_place_kept).
place_found member_place(const char *name, bool confirmed, fs_place *place, bool share = false);
// The same for the existing file a hard link names (source); the report
// names the member and counts in the link-name class ("LSECURITY").
place_found link_source_place(const char *source, const char *member, fs_place *place);
// Opens a file that is read through its name (a link copied, a file
// compared), following links only while they stay below the working
// directory (unless the user's options let the name lead anywhere). A way
// that leads outside is reported for member and gives -1 with EXDEV; any
// other failure gives -1 with the error number, unreported.
int open_source(const char *source, const char *member, int flags);

// After a failed creation of name at place (found by member_place): makes
// sure the directories on its way exist, creating them as far as place->how
// lets the name lead (beneath the working directory unless the options or
// the user's confirmation let it lead anywhere) and removing a
// non-directory in the way (a removal nobody asked for: it needs the user's
// consent), then opens the last component's directory into place. True when
// the caller may try again; false with the error number set (EXDEV: the way
// leads outside, reported).
bool ensure_parent_dirs(const char *name, fs_place *place);
// A directory that ensure_parent_dirs made since forget_directories_made
// (the start of the extraction): it has none of its member's attributes yet.
bool made_on_the_way_by_this_run(uint64_t dev, uint64_t ino);
void forget_directories_made();
// Forgets the directories made and the warning given (reset_run_state).
void forget_extraction_paths();
