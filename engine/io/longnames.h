// Names in headers: directly, split into prefix and name, or through the
// long-name mechanism (extended-header records or "././@LongName" and
// "././@LongLink" members).
#pragma once

#include <cstdint>

#include "engine/format/header.h"

struct file_info;

// True when the name is in the (cleared) header or marked for the long-name
// mechanism; false when the member cannot be archived (already reported).
bool name_to_tcb(file_info *info, tar_header_block *block);
// Index of the "/" at which to split name into prefix and name, or -1.
int split_prefix_name(const char *name, int64_t len, int slash);
void report_name_too_long(const char *name, int64_t length, int64_t limit);
// After a name or a size the ustar layout cannot hold was refused: once per
// run, the layouts that hold them, in the words of the command line that
// chooses one (nothing on one that cannot).
void hint_roomier_layout();
// After a file of size bytes was refused as too big for the layout: the same
// hint, and in a cpio layout the cpio one that holds the size (odc), or the
// tar ones when none does.
void hint_layout_for_size(uint64_t size);
// The hint may be given again.
void forget_layout_hint();
// Copies link name and name from the header into the record's buffers, unless
// they came from elsewhere; an empty name is refused (refuse_name).
void name_from_header(tar_header_block *block, file_info *info);
void undo_prefix_split(tar_header_block *block, file_info *info);
// Stores the long name or link name of an "L" or "K" member, then reads the
// next header into block; the result of read_next_header.
int read_long_name_member(tar_header_block *block, file_info *info);
// Once the member's type is known: a link says and counts what a long link
// name member it could not take costs (its refusal is said apart); another
// member ignores it.
void settle_long_link(bool link);
void write_long_name_members(file_info *info);
void write_long_name_member(file_info *info, const char *text, int64_t size, const char *member_name,
                            uint32_t xftype);
