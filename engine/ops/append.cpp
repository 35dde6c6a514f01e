// Append and update.
#include "engine/ops/append.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/format/fileinfo.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

struct update_cache_entry {
    uint32_t seconds;
    uint32_t nanoseconds;
    bool exact;  // the time came from an extended header, with valid nanoseconds
};

// One table for the whole run: the lookups of the update rule run once per
// file archived, so they must not walk long chains.
std::unordered_map<std::string, update_cache_entry> update_cache;
int64_t update_cache_bytes = 100 * 4;

}  // namespace

unsigned update_cache_hash(const char *name, unsigned buckets)
{
    unsigned value = 0;
    for (size_t i = 0; name[i] != '\0'; i++)
        value ^= (unsigned)(unsigned char)name[i] << (i & 7);
    return value % buckets;
}

void update_cache_clear()
{
    update_cache.clear();
    update_cache_bytes = 100 * 4;
}

void update_cache_add(const file_info *info)
{
    uint32_t seconds = (uint32_t)info->f_mtime;
    bool exact = (info->f_xflags & XFLAG_MTIME) != 0;
    auto found = update_cache.find(info->f_name);
    if (found == update_cache.end()) {
        update_cache.emplace(info->f_name, update_cache_entry{seconds, info->f_mtime_nsec, exact});
        update_cache_bytes += (int64_t)strlen(info->f_name) + 16;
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
    auto found = update_cache.find(info->f_name);
    if (found == update_cache.end())
        return true;
    const update_cache_entry &e = found->second;
    uint32_t seconds = (uint32_t)info->f_mtime;
    if (seconds > e.seconds)
        return true;
    return e.exact && (info->f_flags & FI_HAS_NSEC) && seconds == e.seconds &&
           info->f_mtime_nsec > e.nanoseconds;
}

void scan_to_archive_end()
{
    static tar_header_block block;
    static char name[1040], lname[1040];
    file_info info = {};
    info.f_header = &block;
    while (read_next_header(&block) == 0) {
        info.f_name = name;
        info.f_lname = lname;
        if (fill_info_from_header(&block, &info) != 0)
            break;
        if (opt_debug)
            print_to_stream(verbose_stream, "R %s\n", info.f_name);
        if (opt_update)
            update_cache_add(&info);
        skip_member_data(&info);
    }
    if (opt_debug)
        print_stderr("used %lld bytes for update cache.\n", (long long)update_cache_bytes);
}
