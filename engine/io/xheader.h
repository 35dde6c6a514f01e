// Extended headers: reading extended-header members and the global values.
#pragma once

#include "engine/format/header.h"

struct file_info;

void init_global_info_buffers();
// Reads, parses and applies the extended header of an "x", "g" or "X" member,
// then reads the next header into block: the result of read_next_header.
int read_xhdr_member(tar_header_block *block, file_info *info);
// Drops the extended attributes of the previous member.
void reset_xattr_list();
