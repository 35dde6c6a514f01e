// cpio members through the record buffer: the name (and a symbolic link's
// target) after the header, reading and writing, and the trailer member.
#pragma once

#include "engine/format/header.h"

struct file_info;

// The cpio header in block (pr_header_size bytes) and the name after it into
// the record: 0, or -1 at the trailer member.
int fill_info_from_cpio(tar_header_block *block, file_info *info);
// Puts the header into the archive, then the name and, for a symbolic link,
// its target.
void write_cpio_member_header(tar_header_block *block, file_info *info);
// Reading a damaged cpio archive on is not possible: ends the program.
[[noreturn]] void cpio_resync();
