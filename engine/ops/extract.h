// The extraction driver: reads the archive member by member, decides whether
// and under which name each member is extracted, has its object made and
// sets its attributes.
#pragma once

struct file_info;
struct fs_place;

// Extracts the whole archive into the current directory; returns when the
// archive ends. label: the volume label wanted, or null.
void extract_archive(const char *label);
// Releases the places an end of the run left held and forgets the driver's
// buffers (reset_run_state).
void forget_extraction_driver();
// True when the member must not be extracted because of the file already on
// disk (keep-old, refresh and newer rules); prints the reason. disk receives
// the existing file's status. The file is looked at through the member's
// place, never through a link at its name; an existing directory is never in
// the way of a directory member. An object this run made of an earlier
// member (runmade) is replaced whatever its times, unless the rules keep
// every existing file (opt_keep_old_files) or the newest copy wins
// (opt_newest_copy_wins): the last copy of a name wins. False leaves the
// error number 0 when the file was seen (or not looked for), else that of
// the failed look (ENOENT: nothing there).
bool check_existing_file(file_info *info, const fs_place *place, file_info *disk);
// The same for the name the user typed at the rename prompt, at its place
// beneath the working directory (its ".." is the user's own choice): the
// check the extraction hands to ask_rename.
bool existing_file_refuses(file_info *info);
// True when the member's place already holds a symbolic link to its target.
bool symlink_already_same(const file_info *info, const fs_place *place);
