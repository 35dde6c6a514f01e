// Extended-header members through the record buffer: reading one and applying
// its records, writing a member's records (and a pending global header) as
// members of their own. The records themselves: engine/format/xheader.h.
#pragma once

#include "engine/format/header.h"
#include "engine/format/xheader.h"

// Start-up: the record buffer and the global values.
void init_global_info_buffers();

// block holds the header of an "x", "g" or "X" member: reads its data, applies
// the records to info (a "g" header: to global_info, then merged into info)
// and reads the next header into block. Returns the result of
// read_next_header (0, or -1 at the end of the archive).
int read_xhdr_member(tar_header_block *block, file_info *info);

// Writes a pending global header, then the member's records as its extended
// header member (none when it needs none); with dump_records those of dump
// mode too.
void build_xhdr_records(file_info *info, bool dump_records);
// Writes the buffer's records as one member of the typeflag and empties it.
void write_xhdr_member(char typeflag);
