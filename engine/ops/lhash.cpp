// The hard-link table.
#include "engine/ops/lhash.h"

#include <cstdlib>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/tohdr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr unsigned char LINK_DIRECTORY = 1;  // the entry is a directory
constexpr unsigned char LINK_DIR_MET = 2;    // a directory entry that was met again

// One file met under its first name; the name lives in the same allocation.
struct link_entry {
    link_entry *next;
    int serial;
    uint32_t hash;  // the 32-bit sum of inode and device numbers
    uint64_t ino;
    uint64_t dev;
    int64_t links_left;  // links not yet met
    uint32_t namelen;
    unsigned char flags;
    char name[1];
};

// Buckets by the 32-bit sum of inode and device numbers. The table starts
// with 256 buckets and doubles when the lists grow longer than two entries on
// average, so that a lookup never walks a long list.
constexpr uint32_t FIRST_BUCKETS = 256;
link_entry **buckets;
uint32_t bucket_count;
int entry_count;
int link_serial;

uint32_t link_hash(const file_info *info) { return (uint32_t)info->f_ino + (uint32_t)info->f_dev; }

bool ensure_table()
{
    if (buckets == nullptr) {
        buckets = (link_entry **)calloc(FIRST_BUCKETS, sizeof *buckets);
        bucket_count = buckets != nullptr ? FIRST_BUCKETS : 0;
    }
    return buckets != nullptr;
}

// Twice the buckets; without memory the table keeps its size.
void grow_table()
{
    uint32_t count = bucket_count * 2;
    link_entry **wider = (link_entry **)calloc(count, sizeof *wider);
    if (wider == nullptr)
        return;
    for (uint32_t i = 0; i < bucket_count; i++) {
        for (link_entry *e = buckets[i], *next; e != nullptr; e = next) {
            next = e->next;
            link_entry **head = &wider[e->hash & (count - 1)];
            e->next = *head;
            *head = e;
        }
    }
    free(buckets);
    buckets = wider;
    bucket_count = count;
}

// The full 64-bit numbers decide; the sum only picks the bucket.
link_entry *find_entry(const file_info *info)
{
    if (buckets == nullptr)
        return nullptr;
    for (link_entry *e = buckets[link_hash(info) & (bucket_count - 1)]; e != nullptr; e = e->next)
        if (e->ino == info->f_ino && e->dev == info->f_dev)
            return e;
    return nullptr;
}

link_entry *add_entry(const char *name, uint32_t namelen, const file_info *info)
{
    link_entry *e = ensure_table() ? (link_entry *)malloc(sizeof(link_entry) + namelen) : nullptr;
    if (e == nullptr) {
        error_errno("Cannot alloc new link for '%s'.\n", shown(name));
        return nullptr;
    }
    e->serial = link_serial++;
    e->hash = link_hash(info);
    e->ino = info->f_ino;
    e->dev = info->f_dev;
    e->links_left = (int64_t)info->f_nlink - 1;
    e->namelen = namelen;
    e->flags = info->f_filetype == FTYPE_DIR ? LINK_DIRECTORY : 0;
    memcpy(e->name, name, namelen);
    e->name[namelen] = '\0';
    link_entry **head = &buckets[e->hash & (bucket_count - 1)];
    e->next = *head;
    *head = e;
    if (++entry_count > 2 * (int64_t)bucket_count)
        grow_table();
    return e;
}

// The archive sees the same made-up device and inode numbers for all names
// of one file, and different ones for different files; the inode is never 0.
void fill_with_link_numbers(const link_entry *e, file_info *info, tar_header_block *block)
{
    uint64_t dev = info->f_dev, ino = info->f_ino;
    uint32_t serial = (uint32_t)e->serial;
    info->f_dev = serial / 65535 + 0x5555;
    info->f_ino = serial % 65535 + 1;
    fill_header_from_info(info, block);
    info->f_dev = dev;
    info->f_ino = ino;
}

bool link_to_entry(link_entry *e, file_info *info, tar_header_block *block)
{
    const format_properties &p = active_properties;
    bool lookup = (info->f_flags & FI_CPIO_LINK_LOOKUP) != 0;
    // The header's own link fields (cpio links by its numbers alone).
    bool link_fields = !(layout_flags() & LF_NAMES_AFTER_HEADER);
    if (e->namelen > (uint32_t)p.pr_maxlnamelen) {
        if (count_file_error(EC_NAMETOOLONG, e->name))
            error_code(-1, "%s: Link name too long.\n", shown(e->name));
        return true;
    }
    if (e->namelen > (uint32_t)p.pr_maxslname) {
        if (p.pr_flags & PF_XHEADERS)
            info->f_xflags |= XFLAG_LINKPATH;
        else
            info->f_flags |= FI_LONG_LINK;
    }
    if (--e->links_left < 0 && !opt_no_warnings)
        error_code(-1, "%s: Linkcount below zero (%ld)\n", shown(e->name), (long)e->links_left);
    if (e->flags & LINK_DIRECTORY)
        e->flags |= LINK_DIR_MET;
    if (link_fields) {
        char *field = block->ustar.linkname;
        size_t n = e->namelen < (uint32_t)p.pr_maxslname ? e->namelen : (size_t)p.pr_maxslname;
        memset(field, 0, sizeof block->ustar.linkname);
        memcpy(field, e->name, n);
    }
    info->f_lname = e->name;
    info->f_lnamelen = e->namelen;
    info->f_xftype = XFT_HARDLINK;
    info->f_rsize = 0;
    if (!lookup)
        fill_with_link_numbers(e, info, block);
    if (link_fields)
        block->ustar.typeflag = '1';
    return true;
}

}  // namespace

bool track_hard_link(const char *name, uint32_t namelen, file_info *info, tar_header_block *block)
{
    bool lookup = (info->f_flags & FI_CPIO_LINK_LOOKUP) != 0;
    // Some layouts archive every name of a file with its data and one link.
    if ((layout_flags() & LF_NO_HARD_LINKS) && !lookup) {
        info->f_nlink = 1;
        fill_header_from_info(info, block);
        return false;
    }
    if (link_entry *e = find_entry(info))
        return link_to_entry(e, info, block);
    link_entry *e = add_entry(name, namelen, info);
    if (e != nullptr && !lookup)
        fill_with_link_numbers(e, info, block);
    return false;
}

void link_cpio_member(file_info *info, tar_header_block *block)
{
    if (!(info->f_flags & FI_CPIO_LINK_LOOKUP))
        return;
    int64_t data = info->f_rsize;
    if (track_hard_link(info->f_name, info->f_namelen, info, block))
        info->f_typeflag = '1';
    else
        info->f_flags &= ~FI_CPIO_LINK_LOOKUP;
    // The member's data, if any, is still in the archive.
    info->f_rsize = data;
}

void report_missing_links()
{
    int entries = 0, used = 0, longest = 0, dirs = 0, linked_dirs = 0, files = 0;
    for (uint32_t i = 0; i < bucket_count; i++) {
        int length = 0;
        for (const link_entry *e = buckets[i]; e != nullptr; e = e->next) {
            length++;
            if (e->flags & LINK_DIRECTORY) {
                dirs++;
                linked_dirs += (e->flags & LINK_DIR_MET) != 0;
                continue;
            }
            files++;
            // Only links really left: a name given twice counts below zero.
            if (e->links_left > 0 && opt_create && count_file_error(EC_MISSLINK, e->name))
                error_code(-1, "Missing links to '%s'.\n", shown(e->name));
        }
        entries += length;
        used += length > 0;
        if (length > longest)
            longest = length;
    }
    if (!opt_debug)
        return;
    int shown = bucket_count > 0 ? (int)bucket_count : (int)FIRST_BUCKETS;
    if (opt_dir_hardlinks) {
        error_code(-1, "entries: %d hashents: %d/%d maxlen: %d\n", entries, used, shown, longest);
        error_code(-1, "hardlinks total: %d linked dirs: %d/%d linked files: %d \n", linked_dirs + files,
                   linked_dirs, dirs, files);
    } else {
        error_code(-1, "hardlinks: %d hashents: %d/%d maxlen: %d\n", entries, used, shown, longest);
    }
}

void clear_link_table()
{
    for (uint32_t i = 0; i < bucket_count; i++) {
        for (link_entry *e = buckets[i], *next; e != nullptr; e = next) {
            next = e->next;
            free(e);
        }
    }
    free(buckets);
    buckets = nullptr;
    bucket_count = 0;
    entry_count = 0;
    link_serial = 0;
}
