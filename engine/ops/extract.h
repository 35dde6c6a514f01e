// The extraction driver: reads the archive member by member, decides whether
// and under which name each member is extracted, has its object made and
// sets its attributes.
#pragma once

struct file_info;
struct fs_place;

// Extracts the whole archive into the current directory; returns when the
// archive ends. label: the volume label wanted, or null.
void extract_archive(const char *label);
// True when the member must not be extracted because of the file already on
// disk (keep-old, refresh and newer rules); prints the reason. disk receives
// the existing file's status. The file is looked at through the member's
// place, never through a link at its name; an existing directory is never in
// the way of a directory member. A file this run made counts with its
// member's times, also while it still waits for its sync (the sync window
// lands first). False leaves the error number 0 when the file was seen (or
// not looked for), else that of the failed look (ENOENT: nothing there).
bool check_existing_file(file_info *info, const fs_place *place, file_info *disk);
// The same for the name the user typed at the rename prompt, at its place
// beneath the working directory (its ".." is the user's own choice): the
// check the extraction hands to ask_rename.
bool existing_file_refuses(file_info *info);
// True when the member's place already holds a symbolic link to its target.
bool symlink_already_same(const file_info *info, const fs_place *place);
