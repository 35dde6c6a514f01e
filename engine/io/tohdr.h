// A member's record turned into header blocks and written into the archive.
//
// Writing one tar member: clear_header_block, name_to_tcb, the link name,
// then fill_header_from_info. When that answers
// false the member cannot be held by the format: report_header_misfit and
// leave it out (nothing of it is in the archive yet). Otherwise
// write_member_header, then the data (copy_data_to_archive, engine/io/wdata.h).
#pragma once

#include <cstdint>

#include "engine/format/header.h"
#include "engine/format/props.h"

struct file_info;

// The block a member's header is built in, its pr_header_size bytes zeroed
// and info->f_header pointing at it: in place in the output record
// (FI_HEADER_IN_BUFFER set) when in_place and the record has room, else own.
tar_header_block *clear_header_block(file_info *info, tar_header_block *own, bool in_place = true);

// Fills the header through the layout's encoder: the fields other than name,
// prefix, linkname and chksum (cpio: the whole cpio header). Values the header
// cannot hold go into extended-header records where the format has them
// (XFLAG_* bits), into base-256 where its readers take that; otherwise the
// answer is false, with the first such value in *misfit when given, and the
// member must be left out (misfit->field stays null when the layout reported
// it already).
bool fill_header_from_info(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
// "'%s': %s %s does not fit the %s format. Not dumped." in the FILETOOBIG
// class, unless hidden.
void report_header_misfit(const file_info *info, const header_misfit &misfit);

// Stores the checksum and puts the block into the output record.
void write_header_with_checksum(tar_header_block *block, file_info *info);
