// Shared by the tests of the writing road: an archive written to a temporary
// file through the record buffer the way the archiving code does it, and read
// back through the engine's own reader (read_util.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/fs/names.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/fromhdr.h"
#include "engine/io/longnames.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/tohdr.h"
#include "engine/io/wdata.h"
#include "engine/io/writehdr.h"
#include "engine/io/xheader.h"
#include "engine/ops/lhash.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

namespace wtest {

// The reading helpers come with these, for reading back what was written.
using namespace rtest;

// The host's user and group databases as the tests see them.
inline const char *user_name(uint64_t id) { return id == 1000 ? "alice" : id == 0 ? "root" : nullptr; }
inline const char *group_name(uint64_t id) { return id == 100 ? "staff" : id == 0 ? "root" : nullptr; }
inline bool user_id(const char *name, uint64_t *id)
{
    if (strcmp(name, "alice") != 0)
        return false;
    *id = 1000;
    return true;
}
inline bool group_id(const char *name, uint64_t *id)
{
    if (strcmp(name, "staff") != 0)
        return false;
    *id = 100;
    return true;
}

// An archive in a temporary directory, from the default options on (a test
// of rows makes one per row), with the host's names of the tests; the format,
// the names and the counters are put back after.
struct env {
    format_properties props = active_properties;
    name_database names = host_names;
    harness::temp_dir dir;
    std::string path = dir / "a.tar";

    env()
    {
        host_names = {user_name, user_id, group_name, group_id};
        clear_name_caches();
        problem_counters = {};
        reset_options();
        opt_archive_names[0] = path.c_str();
        init_global_info_buffers();
    }
    ~env()
    {
        if (archive_stream != nullptr)
            close_archive();
        release_archive_buffer();
        active_properties = props;
        host_names = names;
        clear_name_caches();
        problem_counters = {};
    }
};

// The header type in use for writing.
inline void use_format(header_type type)
{
    hdrtype = type;
    setprops(type);
}

// Opens path as a new archive of the given type, through a record of nblocks.
inline void open_output(const std::string &path, header_type type, int nblocks = 20)
{
    opt_create = 1;
    opt_list = 0;
    use_format(type);
    opt_archive_names[0] = path.c_str();
    current_archive_index = 0;
    init_archive_buffer(nblocks);
    open_archive();
}

inline void close_output()
{
    write_archive_end();
    close_archive();
    release_archive_buffer();
    opt_create = 0;
}

// A regular file of fixed times, ids and names.
struct member_record {
    std::string name, lname;
    file_info info = {};
    member_record(const std::string &n, int64_t size = 0, uint32_t xftype = XFT_REGULAR) : name(n)
    {
        info.f_mode = 0644;
        info.f_uid = 1000;
        info.f_gid = 100;
        info.f_size = info.f_rsize = size;
        info.f_mtime = 1000000000;
        info.f_atime = 1000000100;
        info.f_ctime = 1000000200;
        info.f_nlink = 1;
        info.f_xftype = info.f_rxftype = xftype;
        info.f_filetype = xftype == XFT_DIRECTORY ? FTYPE_DIR
                          : xftype == XFT_SYMLINK ? FTYPE_SYMLINK
                          : xftype == XFT_REGULAR ? FTYPE_FILE
                                                  : FTYPE_SPECIAL;
        info.f_type = xftype == XFT_DIRECTORY ? S_IFDIR
                      : xftype == XFT_SYMLINK ? S_IFLNK
                      : xftype == XFT_REGULAR ? S_IFREG
                                              : 0;
        info.f_xflags = (uint32_t)active_properties.pr_xhdflags;
    }
    // Points the record at its texts; call after copying or moving.
    file_info *bind()
    {
        info.f_name = name.data();
        info.f_namelen = (uint32_t)name.size();
        info.f_lname = lname.data();
        info.f_lnamelen = (uint32_t)lname.size();
        return &info;
    }
};

// Memory handed to copy_data_to_archive.
struct memory_source {
    const char *data;
    int64_t left;
};

inline int64_t memory_read_cb(void *arg, char *dst, int64_t count)
{
    memory_source *s = (memory_source *)arg;
    int64_t c = count < s->left ? count : s->left;
    memcpy(dst, s->data, (size_t)c);
    s->data += c;
    s->left -= c;
    return c;
}

// A header block the way the archiving code takes one: in place in the
// output record when the name fits the name field, else a block of its own.
inline tar_header_block *take_header_block(file_info *info, tar_header_block *own)
{
    return clear_header_block(info, own, info->f_namelen <= (uint32_t)active_properties.pr_maxsname);
}

// The link target into the header, marked long when it does not fit.
inline void put_link_name(file_info *info, tar_header_block *block)
{
    const format_properties &p = active_properties;
    if (info->f_lnamelen > (uint32_t)p.pr_maxslname) {
        if (p.pr_flags & PF_XHEADERS)
            info->f_xflags |= XFLAG_LINKPATH;
        else
            info->f_flags |= FI_LONG_LINK;
    }
    size_t n = info->f_lnamelen < (uint32_t)p.pr_maxslname ? info->f_lnamelen : (size_t)p.pr_maxslname;
    memcpy(block->ustar.linkname, info->f_lname, n);
}

// One member as the archiving code writes it; false when it was left out.
inline bool write_member(member_record &m, const std::string &data = "")
{
    file_info *info = m.bind();
    tar_header_block own;
    tar_header_block *block = take_header_block(info, &own);
    if (!name_to_tcb(info, block))
        return false;
    put_link_name(info, block);
    header_misfit misfit;
    if (!fill_header_from_info(info, block, &misfit)) {
        report_header_misfit(info, misfit);
        return false;
    }
    write_member_header(block, info);
    memory_source src = {data.data(), (int64_t)data.size()};
    copy_data_to_archive(info, memory_read_cb, &src, 0, "reading");
    return true;
}

// With links, the hard-link table is asked about cpio members with several
// links, as the operations do.
inline std::vector<read_member> read_back(const std::string &path, bool links = false)
{
    int create = opt_create;
    opt_list = 1;
    open_input(path);
    std::vector<read_member> out = read_members({.links = links});
    close_input();
    opt_list = 0;
    opt_create = create;
    return out;
}

// The names of the members read back: a vector keeps the archive's order, a
// set leaves it out.
template <typename Names = std::vector<std::string>>
inline Names names_of(const std::vector<read_member> &members)
{
    Names names;
    for (const read_member &m : members)
        names.insert(names.end(), m.name);
    return names;
}

// Output of a shell command (standard error joined), with its status.
inline std::string shell_output(const std::string &command, int *status = nullptr)
{
    harness::temp_dir tmp;
    std::string out = tmp / "out";
    int s = harness::shell("(" + command + ") > " + out + " 2>&1");
    if (status != nullptr)
        *status = s;
    return harness::read_file(out);
}

}  // namespace wtest
