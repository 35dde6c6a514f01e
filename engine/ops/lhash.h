// The hard-link table: a file with several links is archived once, under the
// first name met; every later name becomes a hard-link member that names the
// first one and carries no data. Files are found by device and inode number.
#pragma once

#include <cstdint>

#include "engine/format/header.h"

struct file_info;

// Offers a file with more than one link (or, with opt_dir_hardlinks, a
// directory) whose header block is filled. True: the file was met before;
// when f_xftype is now XFT_HARDLINK the record and block describe the
// hard-link member to write, otherwise the name must be left out (already
// reported). False: archive it as a file of its own. A hard link's f_lname
// then points at the first name in the table, which lives to the end of the
// run: a reader that reuses its record points f_lname back at its own buffer
// before the next header. A cpio member read is asked about with
// FI_CPIO_LINK_LOOKUP set (the block is then left alone).
bool track_hard_link(const char *name, uint32_t namelen, file_info *info, tar_header_block *block);
// A member just read that the cpio reader marked FI_CPIO_LINK_LOOKUP (more
// than one link): when it is a later name of a file already read, it becomes
// a hard link to the first name (f_typeflag '1', the mark kept), its data,
// if any, still in the archive; otherwise the mark is dropped. Called by the
// operations that read members; the scan before appending does not call it:
// the archive's members are no hard links of the files to be added.
void link_cpio_member(file_info *info, tar_header_block *block);
// The "Missing links" messages for files not all of whose links were
// archived; with opt_debug the table statistics.
void report_missing_links();
// Forgets every entry (tests).
void clear_link_table();
