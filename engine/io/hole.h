// Sparse members: their maps, extracting them with their holes, and holes
// made from zero runs when extracting plain members.
#pragma once

#include <cstdio>

#include "engine/format/header.h"

struct file_info;

// Reads and drops the GNU extension blocks that follow the header (into the
// header block itself, which is no longer needed); 0, or -1 when the archive
// ends.
int skip_sparse_ext_blocks(tar_header_block *block);
// Writes a sparse member's data at its map's offsets; false when the map
// cannot be read.
bool extract_sparse(FILE *stream, file_info *info);
// Compares a sparse member with the disk file open on stream: true when the
// file holds the member's data and zeros in its holes. Consumes the member's
// data and closes the stream.
bool diff_sparse(FILE *stream, file_info *info);
// Extracts a plain member's data with runs of zero blocks left as holes.
bool write_zero_runs_as_holes(FILE *stream, file_info *info);
