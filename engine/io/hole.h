// Sparse members: their maps (read from the header and its extension blocks),
// their data extracted with the holes left unwritten and compared with a disk
// file, and holes made from zero runs when extracting plain members. Files
// archived as sparse members: engine/io/holescan.h.
//
// Two layouts of the map: the GNU one (entries in the header, more in
// extension blocks that the member size does not count) and the own one of
// vesk and the xvesk family (every entry in extension blocks, counted in the
// member size). Offsets and lengths are 64-bit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/format/header.h"

struct file_info;

// One data run of a file.
struct sparse_extent {
    int64_t offset;
    int64_t numbytes;
};

constexpr int SPARSE_EXT_ENTRIES = 21;

// A block of map entries that follows the header.
struct sparse_ext_block {
    gnu_sparse_entry sp[SPARSE_EXT_ENTRIES];
    char isextended;  // nonzero: another extension block follows
    char unused[7];
};
static_assert(sizeof(sparse_ext_block) == TAR_BLOCK_SIZE);

// Room of a new map; growing doubles below 512 entries, then adds 512.
constexpr int SPARSE_MAP_START = 25;

// The member's map (allocated) with *count entries, or null when no memory
// is left, the archive ends inside the extension blocks or the map is
// damaged (extension blocks beyond the member's size, runs out of order or
// past the file's full size, runs that do not carry the member's data, a GNU
// extension flag where the map ends before the last slot of its block and
// the next block holds no runs in order): damage is said with the header's
// block and counted, and *damaged set. Only the entries up to the one that
// ends the map are judged. Consumes the extension blocks, damaged ones too
// (every block laid out as one), so that the member's data follows: the
// own layout takes 512 bytes off f_rsize for each, the GNU layout clears the
// header's extension flag.
sparse_extent *read_sparse_map(file_info *info, int64_t *count, bool *damaged = nullptr);
// Reads a sparse member's map only to see that it holds (a listing, a
// comparison that does not read the data): the extension blocks are
// consumed and damage is said, as read_sparse_map does. False when the map
// could not be read.
bool check_sparse_map(file_info *info);
// The map with more room (*room updated), or null with the map freed.
sparse_extent *grow_sparse_map(sparse_extent *map, int64_t *room);
// Reads and drops the GNU extension blocks that follow the header, as the
// map reader takes them, without a word; 0, or -1 when the archive ends.
int skip_sparse_ext_blocks(file_info *info);

// Writes a sparse member's data at its map's offsets and gives the file its
// full size. The result of the data walk (read_member_data: 1, 0 after
// failed pieces, -1 when the archive ends); 0 also when the map cannot be
// read or does not match the data (reported as damage, the data skipped).
// Holes are written as zeros where the output cannot seek (standard output).
int extract_sparse(FILE *stream, file_info *info);
// True when the disk file holds the member's data at the map's offsets and
// zeros in the holes; closes the stream. The compare driver calls it.
bool diff_sparse(FILE *stream, file_info *info);
// Extracts a plain member's data with runs of zero blocks left as holes
// (the last block is always written, so the file gets its full length); the
// result of the data walk.
int write_zero_runs_as_holes(FILE *stream, file_info *info);

// The warning about the old own layout is given once per run.
extern int warned_old_sparse;
// Not given yet (reset_run_state).
void forget_sparse_warning();
