// Sparse files archived: scanned for their data runs, written as sparse
// members with their maps. Above the member-header writer, which it uses.
// Idle on purpose: creation archives every file as a plain one on this host
// (sparse members are extracted and compared), so only the tests call these.
#pragma once

#include <cstdint>

#include "engine/io/hole.h"

// The number of data runs of the open file *fd (0 on failure, the map then
// freed), the map in *map; f_rsize becomes the data bytes. The file is at its
// start again on every way out.
int64_t scan_file_holes(int *fd, file_info *info, sparse_extent **map);
// Makes the header at f_header a sparse member header and writes it (with
// its listing line) and the extension blocks; false when the header cannot
// hold the member (reported, nothing written).
bool write_sparse_map(file_info *info, const sparse_extent *map, int64_t count);
// Archives the open file *fd as a sparse member (header, extension blocks,
// data runs), or as a plain member when it cannot be scanned.
void archive_sparse(int *fd, file_info *info);
