// Sparse maps: read from the header and its extension blocks, grown, and
// the GNU extension blocks skipped with the member's data.
#include "engine/io/hole.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/tarfield.h"
#include "engine/io/buffer.h"
#include "engine/io/hdrfield.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"

int warned_old_sparse = 0;

void forget_sparse_warning() { warned_old_sparse = 0; }

namespace {

// The old own layout: four entries at 356, the extension flag at 355.
constexpr int OLD_OWN_ENTRIES_OFFSET = 356;
constexpr int OLD_OWN_EXTENDED_OFFSET = 355;
constexpr int PREFIX_OFFSET = 345;
// The last digit of the first entry's offset in the old own layout.
constexpr int OLD_OWN_MARK_OFFSET = 366;
constexpr int HEADER_ENTRIES = 4;

bool is_old_own_layout(const tar_header_block *block)
{
    return block->bytes[PREFIX_OFFSET] == 0 && block->bytes[OLD_OWN_MARK_OFFSET] != 0;
}

// The map as it is read: entries stored until the first one of length 0;
// damage (a value out of range, runs out of order or more data than the
// member holds) ends it too.
struct map_reader {
    sparse_extent *map;
    int64_t count;
    int64_t room;
    int64_t data;       // bytes of the runs stored
    int64_t end;        // where the last run stored ends
    int64_t limit;      // the member's data bytes can be no more than this
    int64_t file_size;  // every run ends inside the file
    bool ended;
    bool damaged;
    bool no_memory;
    bool quiet;  // only stepping over the blocks: bad digits are not said
};

bool take_value(const map_reader &r, const char (&field)[12], const char *what, int64_t *value)
{
    return r.quiet ? parse_size_field(field, 12, value) : read_size_field(field, 12, what, value);
}

// A run must start at or after the end of the one before and end inside
// the file; the runs together carry no more than the member's data. *end
// and *data: where the run ends, and the data with it.
bool run_fits(const map_reader &r, const sparse_extent &e, int64_t *end, int64_t *data)
{
    if (!add_checked(e.offset, e.numbytes, end) || !add_checked(r.data, e.numbytes, data))
        return false;
    return *end <= r.file_size && *data <= r.limit && (r.count == 0 || e.offset >= r.end);
}

// Whether an entry ends the map: its length empty (a first byte NUL, as
// writers leave the slots they do not use) or the number 0. What stands in
// the slots after it is no part of the map.
bool ends_map(const gnu_sparse_entry &entry)
{
    int64_t numbytes = 0;
    return entry.numbytes[0] == '\0' || (field_holds_number(entry.numbytes, 12) &&
                                         parse_size_field(entry.numbytes, 12, &numbytes) && numbytes == 0);
}

void store_entry(map_reader &r, const gnu_sparse_entry &field)
{
    // An empty length ends the map whatever its offset holds.
    sparse_extent e = {0, 0};
    if (field.numbytes[0] != '\0' && (!take_value(r, field.offset, "sparse offset", &e.offset) ||
                                      !take_value(r, field.numbytes, "sparse numbytes", &e.numbytes))) {
        r.damaged = r.ended = true;
        return;
    }
    if (opt_debug)
        print_stderr("i: %d offset: %lld numbytes: %lld\n", (int)r.count, (long long)e.offset,
                     (long long)e.numbytes);
    // The entry of length 0 that ends the map stays in it.
    if (e.numbytes == 0) {
        r.map[r.count++] = e;
        r.ended = true;
        return;
    }
    int64_t end, data;
    if (!run_fits(r, e, &end, &data)) {
        r.damaged = r.ended = true;
        return;
    }
    r.map[r.count++] = e;
    r.data = data;
    r.end = end;
}

// Frees the map on every way out of the reader, also when the run ends
// from inside the record reader (a cut archive); a map handed over is no
// longer the reader's.
struct map_owner {
    sparse_extent **map;
    ~map_owner() { free(*map); }
};

// Up to n entries, with room made for all of them first.
void store_entries(map_reader &r, const gnu_sparse_entry *entries, int n)
{
    if (r.ended)
        return;
    while (r.room - r.count < n) {
        r.map = grow_sparse_map(r.map, &r.room);
        if (r.map == nullptr) {
            r.no_memory = r.ended = true;
            return;
        }
    }
    for (int i = 0; i < n && !r.ended; i++)
        store_entry(r, entries[i]);
}

// A writer fills every slot of a block (the header's four, an extension
// block's 21) before it writes the next block: a map that ends among them
// has no block behind it, whatever the flag says.
bool slots_full(const gnu_sparse_entry *entries, int n)
{
    for (int i = 0; i < n; i++)
        if (ends_map(entries[i]))
            return false;
    return true;
}

// A field as writers lay it out: a NUL or a blank in its last byte, twelve
// digits, or base-256 over the whole field.
bool field_laid_out(const char (&field)[12])
{
    return ((unsigned char)field[0] & 0x80) || field[11] == '\0' || field[11] == ' ' ||
           field_holds_number(field, 12);
}

// Whether a block is laid out as an extension block: the fields of its
// entries laid out as writers lay them out, up to the entry that ends the
// map. Only those are looked at: the unused slots and the bytes after the
// last one are no part of it. Its values may still be damage (judged as
// they are stored); the member's data seldom has that shape.
bool shaped_as_extension_block(const sparse_ext_block &ext)
{
    for (const gnu_sparse_entry &entry : ext.sp) {
        if (entry.numbytes[0] == '\0')
            return true;
        if (!field_laid_out(entry.offset) || !field_laid_out(entry.numbytes))
            return false;
        if (ends_map(entry))
            return true;
    }
    return true;
}

// Whether a block holds runs as an extension block holds them: its used
// entries numbers, the runs up to the entry that ends the map starting at
// or after end, in order and each inside the file.
bool holds_runs_in_order(const sparse_ext_block &ext, int64_t end, int64_t file_size)
{
    if (!shaped_as_extension_block(ext))
        return false;
    for (const gnu_sparse_entry &entry : ext.sp) {
        if (entry.numbytes[0] == '\0')
            return true;
        if (!field_holds_number(entry.offset, 12) || !field_holds_number(entry.numbytes, 12))
            return false;
        int64_t offset = 0, numbytes = 0;
        if (!parse_size_field(entry.offset, 12, &offset) || !parse_size_field(entry.numbytes, 12, &numbytes))
            return false;
        if (numbytes == 0)
            return true;
        if (offset < end || !add_checked(offset, numbytes, &end) || end > file_size)
            return false;
    }
    return true;
}

// Whether an extension block follows the GNU header or the extension block
// whose flag and n entries are given. Where the map went on through every
// slot, the flag is taken at its word (the next block is taken as one when
// its used entries are laid out as entries, as any writer's are). A map
// that ended among the slots (or at damage there) promises no block, but
// the peers read the next block as one all the same. Where the runs so far
// leave some of the member's data unaccounted for, a block laid out as an
// extension block is one; where the member has no data, only one that
// holds runs in order (an empty one too) is taken. Where the runs carry all
// the data, the block is the first of it. The flag is damage unless the
// block holds runs in order.
bool extension_follows(map_reader &r, char flag, const gnu_sparse_entry *entries, int n)
{
    if (flag == 0)
        return false;
    if (slots_full(entries, n))
        return true;
    sparse_ext_block next;
    bool shaped =
        peek_archive_block(&next, TAR_BLOCK_SIZE) == TAR_BLOCK_SIZE && shaped_as_extension_block(next);
    bool runs = shaped && holds_runs_in_order(next, r.end, r.file_size);
    bool data_left = r.data < r.limit;
    if (!runs)
        r.damaged = true;
    if (!(runs && r.limit == 0) && !(shaped && data_left))
        return false;
    // The map goes on in the block: the entry that ended it among the
    // slots before is no end.
    if (!r.damaged && r.count > 0 && r.map[r.count - 1].numbytes == 0) {
        r.count--;
        r.ended = false;
    }
    return true;
}

// The header's own entries; true when extension blocks follow.
bool read_header_entries(map_reader &r, tar_header_block *block)
{
    if (gnu_layout()) {
        store_entries(r, block->gnu.gnu_sparse, HEADER_ENTRIES);
        return extension_follows(r, block->gnu.isextended, block->gnu.gnu_sparse, HEADER_ENTRIES);
    }
    if (!is_old_own_layout(block))
        return true;  // the own layout keeps every entry in extension blocks
    if (!warned_old_sparse++ && !opt_no_warnings)
        error_code(-1, "WARNING: Archive uses old sparse format. Please upgrade!\n");
    // The member's size counts the extension blocks here: a data block taken
    // for one leaves the runs more data than the size (damage), and the
    // archive stays in step.
    store_entries(r, (const gnu_sparse_entry *)(block->bytes + OLD_OWN_ENTRIES_OFFSET), HEADER_ENTRIES);
    return block->bytes[OLD_OWN_EXTENDED_OFFSET] != 0;
}

// The next block of the chain, taken when it is laid out as an extension
// block, whatever its values (they are judged as they are stored): 1, 0
// (damaged: a block of another shape stays for the member's data) or -1 at
// the end of the archive.
int take_extension_block(map_reader &r, sparse_ext_block *ext)
{
    if (peek_archive_block(ext, TAR_BLOCK_SIZE) < TAR_BLOCK_SIZE)
        return read_archive_bytes(ext, TAR_BLOCK_SIZE) < TAR_BLOCK_SIZE ? -1 : 1;
    if (!shaped_as_extension_block(*ext)) {
        r.damaged = r.ended = true;
        return 0;
    }
    advance_read_position(TAR_BLOCK_SIZE);
    return 1;
}

// Every extension block of the chain is read, whatever the map holds, so
// that the archive stays in step. False when the archive ends; the chain
// also stops (damaged) at a block that is no extension block, and in the
// own layout where a block would pass the member's size.
bool read_extension_blocks(map_reader &r, file_info *info)
{
    sparse_ext_block ext;
    bool more = true;
    while (more) {
        if (!gnu_layout() && info->f_rsize < TAR_BLOCK_SIZE) {
            r.damaged = true;
            return true;
        }
        int taken = take_extension_block(r, &ext);
        if (taken <= 0)
            return taken == 0;
        if (!gnu_layout())
            info->f_rsize -= TAR_BLOCK_SIZE;
        if (opt_debug)
            print_stderr("ind: %d\n", (int)r.count);
        store_entries(r, ext.sp, SPARSE_EXT_ENTRIES);
        more = gnu_layout() ? extension_follows(r, ext.isextended, ext.sp, SPARSE_EXT_ENTRIES)
                            : ext.isextended != 0;
        if (opt_debug)
            print_stderr("isextended: %d\n", (int)(ext.isextended != 0));
    }
    return true;
}

// The header's entries and the chain of extension blocks into r, for the
// member's data and file sizes; false when the archive ends inside the
// chain. The blocks are consumed: the GNU layout's flag is cleared, so that
// skipping the member's data does not read them again.
bool read_map_blocks(map_reader &r, file_info *info)
{
    r.limit = info->f_rsize > 0 ? info->f_rsize : 0;
    r.file_size = info->f_size > 0 ? info->f_size : 0;
    tar_header_block *block = info->f_header;
    if (read_header_entries(r, block) && !read_extension_blocks(r, info))
        return false;
    if (gnu_layout())
        block->gnu.isextended = 0;
    return true;
}

}  // namespace

sparse_extent *grow_sparse_map(sparse_extent *map, int64_t *room)
{
    int64_t grown = *room < 512 ? *room * 2 : *room + 512;
    if (grown <= 0)
        grown = SPARSE_MAP_START;
    void *p = realloc(map, (size_t)grown * sizeof *map);
    if (p == nullptr) {
        error_errno("Cannot grow sparse buf.\n");
        free(map);
        return nullptr;
    }
    *room = grown;
    return (sparse_extent *)p;
}

sparse_extent *read_sparse_map(file_info *info, int64_t *count, bool *damaged)
{
    *count = 0;
    if (damaged != nullptr)
        *damaged = false;
    map_reader r = {};
    map_owner owner = {&r.map};
    r.map = (sparse_extent *)malloc(SPARSE_MAP_START * sizeof(sparse_extent));
    if (r.map == nullptr) {
        error_errno("Cannot alloc sparse buf.\n");
        return nullptr;
    }
    r.room = SPARSE_MAP_START;
    if (opt_debug)
        print_stderr("rsize: %lld\n", (long long)info->f_rsize);
    if (!read_map_blocks(r, info))
        return nullptr;
    if (opt_debug)
        print_stderr("rsize: %lld\n", (long long)info->f_rsize);
    // The runs must carry exactly the member's data: never more, never less.
    bool bad = !r.no_memory && (r.damaged || r.data != (info->f_rsize > 0 ? info->f_rsize : 0));
    if (bad) {
        error_code(-1, "Damaged sparse map of '%s' at: %lld.\n", shown(info->f_name),
                   (long long)current_header_block());
        count_damage();
        if (damaged != nullptr)
            *damaged = true;
    }
    if (r.no_memory || bad)
        return nullptr;
    *count = r.count;
    sparse_extent *map = r.map;
    r.map = nullptr;
    return map;
}

int skip_sparse_ext_blocks(file_info *info)
{
    // The chain is read as the map reader reads it (where it stops), so
    // that every road leaves the archive at the same block; nothing is said
    // here. A header whose flag is cleared has had its map read already.
    if (info->f_header->gnu.isextended == 0)
        return 0;
    map_reader r = {};
    map_owner owner = {&r.map};
    r.quiet = true;
    return read_map_blocks(r, info) ? 0 : -1;
}

bool check_sparse_map(file_info *info)
{
    int64_t count = 0;
    sparse_extent *map = read_sparse_map(info, &count);
    free(map);
    return map != nullptr;
}
