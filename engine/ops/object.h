// Archiving one file: the filters, the header, hard links and the data.
#pragma once

#include <cstdint>

#include "engine/format/header.h"
#include "engine/ops/walkpath.h"

struct file_info;

// Strips a leading "./", looks the file up and archives it.
void archive_argument(const char *name, bool follow);
// Every name of the open name list file, in the order of the file.
void archive_from_list_file();
// Archives a file looked up into info (directories: header and walk).
void archive_object(const char *name, uint32_t namelen, file_info *info);
// The same for a file reached at place (the walk: within an open directory);
// name is its path, which the member is named after.
void archive_object_at(const file_place &place, const char *name, uint32_t namelen, file_info *info);
// Writes the directory member (before its contents, or after them) and,
// with recurse, archives its entries; header block already filled. A null
// block: the directory has no member of its own (its header could not be
// built), its entries are archived all the same. A directory already on the
// walk path (reached again through a link) is not walked again ("SAMEFILE").
void archive_directory(const file_place &place, const char *name, uint32_t namelen, file_info *info,
                       tar_header_block *block, bool recurse);
// True when the file goes into the archive (it may become an XFT_META
// member); false when it is left out (reported where the reason is a problem).
bool should_archive(const char *name, file_info *info);
// The target of a symbolic link into f_lname (a buffer of NAME_BUFFER_BYTES),
// f_lnamelen and the header's link-name field; false when it cannot be read
// or is longer than the format or the buffer holds (reported).
// The link is leaf in the directory open on dir (AT_FDCWD: the working
// directory); name is for reports.
bool read_symlink_target(int dir, const char *leaf, const char *name, file_info *info,
                         tar_header_block *block);
// The same for a link reached at place.
bool read_symlink_target_at(const file_place &place, const char *name, file_info *info,
                            tar_header_block *block);
// False when the -F rules exclude the file (or archived it themselves).
bool excluded_by_F(const char *name, uint32_t namelen, file_info *info);
