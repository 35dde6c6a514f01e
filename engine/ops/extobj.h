// Creating the file-system object of one extracted member. Each operation
// checks that the member's path stays below the current directory, retries a
// failed creation after making the missing parent directories and after
// removing what is in the way (when removal is allowed), and reports a final
// failure itself. True when the object exists afterwards (or nothing was to
// be made): the caller then sets the attributes. False after a reported (or
// hidden) failure: the member's data has then been dealt with.
#pragma once

#include <cstdio>

struct file_info;

// Start and end of an extraction run: installs (and removes) the keeper of
// directory times and modes and the directory-change hook, so that kept
// directories are finished before the run leaves the directory they are in.
// end_extraction finishes everything still kept.
void begin_extraction();
void end_extraction();

// Members of every type but regular files: any data they carry is skipped
// first, so the next header is read where it is.
bool extract_directory(file_info *info);
bool extract_hardlink(file_info *info);
bool extract_symlink(file_info *info);
bool extract_fifo(file_info *info);
bool extract_special(file_info *info);
// The data follows through write_file_data (to standard output with
// opt_to_stdout); the data is skipped when the file cannot be made.
bool extract_regular_file(file_info *info);
// A plain regular-file member may be created before the look at a file of its
// name (check_existing_file), where that look could only let it through: a
// file made new, never over an existing one, proves nothing was there, and
// saves the look. The open file is kept for extract_regular_file, which the
// caller must reach next. False when nothing was made: the name exists, its
// directory is missing, or the options need the look first.
bool create_regular_file_early(file_info *info);

// Opens name for writing, never through a symbolic link and never into an
// existing file: a non-directory in the way is unlinked first (the file the
// member replaces; other hard links to it keep their data). A directory in
// the way fails with EISDIR. Null with the error number set.
FILE *open_output_file(const char *name);
// True (reported, counted as "SAMEFILE") when f_name and f_lname already are
// the same file; follow: look through symbolic links.
bool check_same_file(const file_info *info, bool follow);
// A copy of the file f_lname names in place of a link (opt_copylinks).
bool extract_link_as_copy(file_info *info, bool symlink);
// 0 after a complete copy, -1 after a failure, -2 when the source is
// unusable (reported). With symlink, a relative source is taken from the
// destination's directory.
int copy_file_contents(const char *source, const char *destination, bool symlink);
bool symlinks_not_implemented(const file_info *info);
bool hardlinks_not_implemented(const file_info *info);
