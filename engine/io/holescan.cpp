// Sparse files archived: the file scanned for its data runs, the map
// written into the header and its extension blocks, the runs copied.
#include "engine/io/holescan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/buffer.h"
#include "engine/io/listline.h"
#include "engine/io/longnames.h"
#include "engine/io/tohdr.h"
#include "engine/io/wdata.h"
#include "engine/io/writehdr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// Each read while scanning asks for this many bytes, and walk_piece classifies each piece on its
// own; a run that crosses a piece boundary stays open because hole_scan carries in_data from one
// piece to the next.
constexpr int64_t SCAN_PIECE = 32768;
char scan_buffer[SCAN_PIECE];

// The runs found so far; the current one is open while data goes on.
struct hole_scan {
    // Entries [0, count) are closed runs stored as {offset, length}. room is the number of entries
    // allocated, and run_start is meaningful only while in_data is true.
    sparse_extent *map;
    int64_t count;
    int64_t room;
    int64_t run_start;
    bool in_data;
};

// Closes the open run at end; false when the map cannot grow (then freed).
bool close_run(hole_scan &h, file_info *info, int64_t end)
{
    // The map grows only when every slot is used. If growth fails, h.map becomes null, so callers
    // must not free it again.
    if (h.count == h.room && (h.map = grow_sparse_map(h.map, &h.room)) == nullptr)
        return false;
    // A run opened at 1024 and closed at 4096 is stored as {1024, 3072}.
    h.map[h.count++] = {h.run_start, end - h.run_start};
    // f_rsize adds up the bytes of every run, so once the scan ends it holds the total of data
    // bytes to archive.
    info->f_rsize += end - h.run_start;
    h.in_data = false;
    return true;
}

// One piece read at position pos, walked in steps: a hole takes the rest of
// the piece when it is all zero, else its zero blocks up to the first
// nonzero byte; data takes one block.
bool walk_piece(hole_scan &h, file_info *info, const char *piece, int64_t n, int64_t pos)
{
    int64_t i = 0;
    while (i < n) {
        int64_t rest = n - i;
        // Returns the offset of the first nonzero byte within rest, or rest when every byte is
        // zero.
        int64_t nonzero = find_first_nonzero(piece + i, rest);
        // A zero stretch counts as a hole only if it covers at least one full block or reaches the
        // end of the piece. A short zero stretch before data is treated as data.
        bool hole = nonzero >= BLOCK_SIZE || nonzero == rest;
        // With the first nonzero byte 2.5 blocks ahead, the hole step is 2 blocks. The next step
        // starts on the block that holds the data and opens a run there.
        int64_t step = nonzero == rest ? rest
                       : hole          ? nonzero / BLOCK_SIZE * BLOCK_SIZE
                                       : std::min<int64_t>(BLOCK_SIZE, rest);
        // A run opens at the first data step and closes at the first hole step after it.
        // Consecutive data steps only extend the open run.
        if (!hole && !h.in_data) {
            h.run_start = pos + i;
            h.in_data = true;
        } else if (hole && h.in_data && !close_run(h, info, pos + i)) {
            return false;
        }
        i += step;
    }
    return true;
}

// Puts the file back at offset 0 so the data copy, or the plain fallback, reads it from the start.
void rewind_file(int fd) { lseek(fd, 0, SEEK_SET); }

void put_entry(gnu_sparse_entry *field, const sparse_extent &e)
{
    // Both fields are written as 11 octal digits of the entry's offset and length.
    format_octal_64(field->offset, (uint64_t)e.offset, 11);
    format_octal_64(field->numbytes, (uint64_t)e.numbytes, 11);
}

// The runs of a sparse file, read where the map puts them.
struct sparse_reader {
    int *fd;
    const char *name;
    // Data bytes still owed to the archive. It starts at f_rsize and counts down on both the real
    // path and the nullout path.
    int64_t left;
    // The file offset that fd is at. It starts at 0 because the scan rewinds the file.
    int64_t pos;
    const sparse_extent *map;
    int64_t count;
    int64_t index;
};

int64_t sparse_read_cb(void *arg, char *dst, int64_t count)
{
    sparse_reader &s = *(sparse_reader *)arg;
    // With nullout, nothing is read. The byte count is still consumed so the copier sees the
    // member's full data size.
    if (opt_nullout) {
        int64_t n = std::min(count, s.left);
        s.left -= n;
        return n;
    }
    int64_t done = 0;
    while (done < count && s.index < s.count) {
        const sparse_extent &e = s.map[s.index];
        int64_t end = e.offset + e.numbytes;
        // A run already consumed moves the reader to the next map entry.
        if (s.pos >= end) {
            s.index++;
            continue;
        }
        // The gap before a run is a hole, so the reader seeks straight to the run's start.
        if (e.offset > s.pos) {
            if (lseek(*s.fd, e.offset, SEEK_SET) < 0 && count_file_error(EC_READ, s.name))
                error_errno("Error seeking '%s'.\n", shown(s.name));
            s.pos = e.offset;
        }
        // Reads stop at the run's end. For a run {8192, 1000} at pos 8192 with 4096 wanted, 1000
        // bytes are read and the next loop moves to the next run.
        int64_t want = std::min(count - done, end - s.pos);
        int64_t got = read_with_retry(s.fd, dst + done, want);
        // Bytes already placed in dst are returned before the error is reported, so the caller
        // gets -1 only when nothing was read.
        if (got < 0)
            return done > 0 ? done : -1;
        done += got;
        s.pos += got;
        s.left -= got;
        if (got < want)
            break;  // the file has shrunk
    }
    return done;
}

}  // namespace

int64_t scan_file_holes(int *fd, file_info *info, sparse_extent **map)
{
    info->f_rsize = 0;
    *map = nullptr;
    // Zeroing the struct starts with no runs and no open run.
    hole_scan h = {};
    h.map = (sparse_extent *)malloc(SPARSE_MAP_START * sizeof(sparse_extent));
    if (h.map == nullptr) {
        error_errno("Cannot alloc sparse buf.\n");
        return 0;
    }
    h.room = SPARSE_MAP_START;
    int64_t pos = 0;
    for (;;) {
        int64_t got = read_with_retry(fd, scan_buffer, SCAN_PIECE);
        if (got < 0) {
            // errno is kept across the first message so the second message reports the same read
            // error.
            int err = errno;
            error_errno("Error scanning for holes in '%s'.\n", shown(info->f_name));
            errno = err;
            error_errno("Current pos: %lld\n", (long long)lseek(*fd, 0, SEEK_CUR));
            free(h.map);
            rewind_file(*fd);
            return 0;
        }
        if (got == 0)
            break;
        // A failed walk means the map could not grow and is already null, so there is nothing to
        // free.
        if (!walk_piece(h, info, scan_buffer, got, pos)) {
            rewind_file(*fd);
            return 0;
        }
        pos += got;
    }
    if (opt_debug)
        print_stderr("data: %d\n", (int)h.in_data);
    // A file that ends in a hole gets its last byte as a run, so that the
    // map always reaches the end of the file.
    if (!h.in_data && pos > 0) {
        h.run_start = pos - 1;
        h.in_data = true;
    }
    // An empty file yields 0, which means it is archived as a plain member. Otherwise the run
    // still open at end of file is closed here.
    if (pos == 0 || !close_run(h, info, pos)) {
        free(h.map);
        rewind_file(*fd);
        return 0;
    }
    if (opt_debug)
        for (int64_t i = 0; i < h.count; i++)
            print_stderr("i: %d offset: %lld numbytes: %lld\n", (int)i, (long long)h.map[i].offset,
                         (long long)h.map[i].numbytes);
    rewind_file(*fd);
    *map = h.map;
    return h.count;
}

bool write_sparse_map(file_info *info, const sparse_extent *map, int64_t count)
{
    const format_properties &p = active_properties;
    int64_t in_header = p.pr_sparse_in_hdr;
    if (opt_debug)
        print_stderr("1nsparse: %d rsize: %lld\n", (int)count, (long long)info->f_rsize);
    int64_t added = 0;
    // Outside the GNU layout, the extension blocks count toward the member's size. If count
    // exceeds in_header by SPARSE_EXT_ENTRIES+1, two blocks are added.
    if (!gnu_layout() && count > in_header) {
        added = (count - in_header + SPARSE_EXT_ENTRIES - 1) / SPARSE_EXT_ENTRIES * TAR_BLOCK_SIZE;
        info->f_rsize += added;
    }
    if (opt_debug) {
        print_stderr("2nsparse: %d rsize: %lld added: %d\n", (int)count, (long long)info->f_rsize,
                     (int)added);
        print_stderr("addr sp: %d\n", 356);
        print_stderr("addr rs: %d\n", 452);
        print_stderr("flags: 0x%lX\n", (unsigned long)info->f_flags);
    }
    info->f_xftype = info->f_rxftype = XFT_SPARSE;
    tar_header_block *block = info->f_header;
    // The own layouts keep the full size in the prefix area.
    if ((info->f_flags & FI_NAME_SPLIT) && (p.pr_nflags & PNF_PREFIX_OWN_FIELDS))
        undo_prefix_split(block, info);
    info->f_xflags &= ~XFLAG_SIZE;
    header_misfit misfit;
    // A header that cannot hold the member returns here, before any header or extension block is
    // written.
    if (!fill_header_from_info(info, block, &misfit)) {
        report_header_misfit(info, misfit);
        return false;
    }
    int64_t first = std::min(in_header, count);
    for (int64_t i = 0; i < first; i++)
        put_entry(&block->gnu.gnu_sparse[i], map[i]);
    if (in_header > 0 && count > in_header)
        block->gnu.isextended = 1;
    write_member_header(block, info);
    print_verbose_line(info);
    // Extension blocks follow the header directly and come before any data. Each holds up to
    // SPARSE_EXT_ENTRIES entries, and unused entries stay zero.
    for (int64_t i = in_header; i < count; i += SPARSE_EXT_ENTRIES) {
        sparse_ext_block ext = {};
        int64_t n = std::min<int64_t>(SPARSE_EXT_ENTRIES, count - i);
        for (int64_t j = 0; j < n; j++)
            put_entry(&ext.sp[j], map[i + j]);
        // Every block except the last one is marked as continued.
        if (i + n < count)
            ext.isextended = '1';
        put_archive_block(&ext);
    }
    return true;
}

void archive_sparse(int *fd, file_info *info)
{
    sparse_extent *map = nullptr;
    int64_t count = scan_file_holes(fd, info, &map);
    // A scan that failed or found an empty file falls back to a plain member holding the whole
    // file.
    if (count == 0) {
        info->f_rsize = info->f_size;
        write_member_header(info->f_header, info);
        print_verbose_line(info);
        error_code(-1, "Dumping SPARSE '%s' as file\n", shown(info->f_name));
        archive_file_data(fd, info);
        return;
    }
    int64_t data = info->f_rsize;
    if (opt_debug)
        print_stderr("rsize: %lld\n", (long long)data);
    if (write_sparse_map(info, map, count)) {
        info->f_rsize = data;
        sparse_reader s = {fd, info->f_name, data, 0, map, count, 0};
        copy_data_to_archive(info, sparse_read_cb, &s, 0, "reading");
    }
    free(map);
}
