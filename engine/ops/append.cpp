// Append and update.
#include "engine/ops/append.h"

#include "engine/format/cpiohdr.h"

#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/format/cpiohdr.h"
#include "engine/format/detect.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/buffer.h"
#include "engine/io/compress.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/volhdr.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

struct update_cache_entry {
    int64_t seconds;
    uint32_t nanoseconds;
    bool exact;  // the time came from an extended header, with valid nanoseconds
};

// Looked up by views of the names, so that a lookup makes no copy.
struct name_hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// One table for the whole run: the lookups of the update rule run once per
// file archived, so they must not walk long chains.
std::unordered_map<std::string, update_cache_entry, name_hash, std::equal_to<>> update_cache;
int64_t update_cache_bytes = 100 * 4;

// A directory is the same member with or without the "/" that marks it in
// the archive.
std::string_view cache_key(const char *name)
{
    std::string_view key(name);
    while (key.size() > 1 && key.back() == '/')
        key.remove_suffix(1);
    return key;
}

}  // namespace

unsigned update_cache_hash(const char *name, unsigned buckets)
{
    unsigned value = 0;
    for (size_t i = 0; name[i] != '\0'; i++)
        value ^= (unsigned)(unsigned char)name[i] << (i & 7);
    return value % buckets;
}

void forget_update_cache()
{
    decltype(update_cache)().swap(update_cache);
    update_cache_bytes = 100 * 4;
}

void update_cache_add(const file_info *info)
{
    int64_t seconds = info->f_mtime;
    bool exact = (info->f_xflags & XFLAG_MTIME) != 0;
    std::string_view key = cache_key(info->f_name);
    auto found = update_cache.find(key);
    if (found == update_cache.end()) {
        update_cache.emplace(key, update_cache_entry{seconds, info->f_mtime_nsec, exact});
        update_cache_bytes += (int64_t)key.size() + 16;
        return;
    }
    update_cache_entry &e = found->second;
    if (e.seconds < seconds) {
        e = update_cache_entry{seconds, info->f_mtime_nsec, exact};
    } else if (e.seconds == seconds) {
        e.exact = exact;
        if (exact && e.nanoseconds < info->f_mtime_nsec)
            e.nanoseconds = info->f_mtime_nsec;
    }
}

bool is_newer_than_archived(const file_info *info)
{
    auto found = update_cache.find(cache_key(info->f_name));
    if (found == update_cache.end())
        return true;
    const update_cache_entry &e = found->second;
    if (info->f_mtime > e.seconds)
        return true;
    return e.exact && (info->f_flags & FI_HAS_NSEC) && info->f_mtime == e.seconds &&
           info->f_mtime_nsec > e.nanoseconds;
}

void refuse_append_options()
{
    if (strcmp(current_archive_name(), "-") == 0)
        fatal_code(-1, "Cannot add members to '-': the archive must be a file or a tape.\n");
    if (compression_asked())
        fatal_code(-1, "Cannot add members to a compressed archive.\n");
}

bool header_type_fits_archive(header_type found, header_type asked)
{
    int64_t f = absolute_header_type(found);
    int64_t a = absolute_header_type(asked);
    if (f == a)
        return true;
    switch (a) {
    case HT_PAX:
    case HT_SUN: return f == HT_USTAR;
    case HT_XUSTAR: return f == HT_EXUSTAR;
    case HT_EXUSTAR: return f == HT_XUSTAR;
    case HT_ODC: return f == HT_CPIO;
    case HT_TAR: return f == HT_UNKNOWN_TAR;
    default: return false;
    }
}

namespace {

[[noreturn]] void refuse_archive(const char *why)
{
    fatal_code(-1, "Cannot add members to '%s': %s.\n", shown(current_archive_name()), why);
}

// A compressed file is no archive that members can be added to; it is told
// by its first bytes before anything is read through the record buffer.
void refuse_compressed_file(int fd)
{
    unsigned char block[TAR_BLOCK_SIZE] = {};
    if (pread(fd, block, sizeof block, 0) <= 0 || detect_header_type(block, true) != HT_UNDEFINED)
        return;
    int kind = detect_compression(block);
    if (kind == CMP_UNKNOWN)
        return;
    std::string why = std::string("it is ") + compression_name(kind) + " compressed";
    refuse_archive(why.c_str());
}

// New members go where the old archive ends, so the medium must be read and
// then put back: a file, a disk, or a tape that can back up (tested when it
// backs up, before anything is written).
void refuse_unappendable_archive()
{
    int fd = archive_descriptor();
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        refuse_archive("the archive must be a file or a tape");
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        refuse_compressed_file(fd);
        return;
    }
    if (mtioctl(MTNOP, 0) != 0 && lseek(fd, 0, SEEK_CUR) < 0)
        refuse_archive("the archive must be a file or a tape");
}

// The header type of the new members: the archive's own (the one asked for
// when it fits the archive), or for an archive without members the one of a
// new archive. An asked type that does not fit is refused.
header_type choose_member_type(bool members, header_type preset)
{
    header_type found = hdrtype;
    int64_t magnitude = absolute_header_type(found);
    header_type type;
    if (!members && magnitude <= HT_UNKNOWN_TAR) {
        type = requested_header_type != 0 ? requested_header_type : preset;
    } else {
        header_type asked = requested_header_type;
        if (asked != 0 && !header_type_fits_archive(found, asked)) {
            int64_t a = absolute_header_type(asked);
            fatal_code(-1, "Cannot add %s members to '%s', a %s archive.\n", header_type_name((header_type)a),
                       shown(current_archive_name()), header_type_name((header_type)magnitude));
        }
        int64_t chosen = asked != 0 ? absolute_header_type(asked) : magnitude;
        if (chosen == HT_UNKNOWN_TAR)
            chosen = HT_TAR;  // headers of no closer type: the old tar ones
        type = (header_type)(found < 0 ? -chosen : chosen);
    }
    return type;
}

// From here on the run writes members of that type.
void use_member_type(header_type type)
{
    hdrtype = opt_forced_header_type = type;
    setprops(type);
    refuse_layout_without_room(opt_label, type);
}

// True when the archive holds nothing at all (an empty or new file).
bool archive_is_empty()
{
    if (record_buf.bigcnt <= 0)
        refill_read_buffer();
    return record_buf.bigcnt <= 0;
}

}  // namespace

void scan_to_archive_end()
{
    refuse_unappendable_archive();
    static tar_header_block block;
    static char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
    header_type preset = opt_forced_header_type;
    // The archive's own type is read, not forced; the members of the archive
    // are no hard links of the files to be added (link_cpio_member is not asked).
    bool empty = archive_is_empty();
    bool typed = empty;
    header_type type = empty ? choose_member_type(false, preset) : 0;
    file_info info = {};
    info.f_header = &block;
    while (!empty) {
        mark_append_here();
        int r = typed ? read_next_header(&block) : read_header_as_found(&block);
        if (!typed) {
            type = choose_member_type(r == 0, preset);
            typed = true;
        }
        if (r != 0)
            break;
        info.f_name = name;
        info.f_lname = lname;
        if (fill_info_from_header(&block, &info) != 0)
            break;
        settle_append_mark();
        if (opt_debug)
            print_to_stream(verbose_stream, "R %s\n", shown(info.f_name));
        if (opt_update)
            update_cache_add(&info);
        skip_member_data(&info);
    }
    // New bin members in the byte order of the ones before them.
    write_bin_as_last_read(!empty);
    use_member_type(type);
    if (opt_debug)
        print_stderr("used %lld bytes for update cache.\n", (long long)update_cache_bytes);
}
