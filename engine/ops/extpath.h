// Paths of extracted members: the ".." test, the leading "/", the parent
// directories made after a failed creation, and the check that nothing is
// written through a symbolic link leading outside the directory the
// extraction writes into (the current directory).
#pragma once

struct file_info;

// True when a component of path is exactly ".." (runs of "/" are one
// separator); an empty path gives false.
bool has_dotdot_component(const char *path);
// Steps f_name, and f_lname unless the member is a symbolic link, past every
// leading "/"; warns once per run ("WARNING: skipping leading '/' on
// filenames.") unless opt_no_warnings.
void strip_leading_slash(file_info *info);

// mkdir of path (mode 0777 less the umask), after its missing parents when
// the first try fails; true on success.
bool create_parent_dirs(const char *path);
// After a failed creation of path: makes sure the directory that should hold
// it exists, creating it and its parents, or removing a non-directory in its
// way (a removal nobody asked for: it needs the user's consent). True when
// the caller may try again.
bool ensure_parent_dirs(const char *path);

// True when creating name writes below the current directory: name is not
// absolute (unless opt_absolute_names), holds no ".." (unless
// opt_allow_dotdot), and every directory on its way that is a symbolic link
// leads below the current directory. A refusal is reported once per name
// and counted as "SECURITY" (the path-name count). Directories found sound
// are remembered, so a member costs a look-up, not a status call per
// component; removals and changes of directory make it look again.
bool member_path_allowed(const char *name);
// The same test for the name of an existing file that a member links to or
// copies from (the member's name in the report); its last component is not
// followed by the callers.
bool link_source_allowed(const char *source, const char *member);
// For a file that is read through its name (a link copied): the whole path,
// its last component followed, must lead below the current directory.
bool copy_source_allowed(const char *source, const char *member);
// A name the user accepted at the interactive prompt: its ".." components
// are the user's own choice (null: none).
extern const char *confirmed_name;
// Forgets what was learned about paths (the current directory changes).
void forget_checked_paths();
