// A member's record turned into header blocks and written into the archive.
#pragma once

#include "engine/format/header.h"

struct file_info;

// Fills the header fields other than name, prefix, linkname and chksum (cpio:
// builds the whole cpio header).
void fill_header_from_info(file_info *info, tar_header_block *block);
// Writes the preparing members, changes volume when needed, writes the header.
void write_member_header(tar_header_block *block, file_info *info);
// Stores the checksum and puts the block into the output record.
void write_header_with_checksum(tar_header_block *block, file_info *info);
