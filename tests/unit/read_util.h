// Shared by the unit tests that read: an archive opened for reading and read
// member by member through the engine's own reader, the members found, and
// the words of a command line as the argument vector a program gets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/ops/lhash.h"
#include "engine/state/hdrtype.h"
#include "engine/state/options.h"

namespace rtest {

// Words as main gets its arguments: pointers to them, then a null one. The
// pointers lead into the record's own words, so the record is never copied.
struct words {
    std::vector<std::string> text;
    std::vector<char *> ptrs;
    explicit words(std::vector<std::string> w) : text(std::move(w))
    {
        for (auto &s : text)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    words(const words &) = delete;
    words &operator=(const words &) = delete;
    int argc() const { return (int)text.size(); }
    char **argv() { return ptrs.data(); }
};

// Opens path for reading in records of nblocks; forced: the header type asked
// for (0: the one the archive shows). A listing sets opt_list first.
inline void open_input(const std::string &path, int nblocks = 20, header_type forced = 0)
{
    opt_create = 0;
    opt_archive_names[0] = path.c_str();
    current_archive_index = 0;
    hdrtype = HT_XVESK;
    opt_forced_header_type = forced;
    init_archive_buffer(nblocks);
    open_archive();
}

inline void close_input()
{
    close_archive();
    release_archive_buffer();
}

// Header after header of the archive open for reading, until its end, a
// header that does not read, or each returns false. each gets the member with
// its names in buffers of the loop (copy what is kept) and reads or steps
// over its data. The buffers are filled with 'U' before each header, so that
// a name left without its end shows.
inline void for_each_member(const std::function<bool(file_info *, tar_header_block *)> &each)
{
    tar_header_block block;
    char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
    file_info info = {};
    info.f_header = &block;
    while (read_next_header(&block) == 0) {
        // Again for each member: the hard-link table may point f_lname elsewhere.
        info.f_name = name;
        info.f_lname = lname;
        memset(name, 'U', sizeof name);
        memset(lname, 'U', sizeof lname);
        if (fill_info_from_header(&block, &info) != 0)
            return;
        if (!each(&info, &block))
            return;
    }
}

// What the engine's reader finds of a member; the record's own names point
// into the reading loop and are not to be followed.
struct read_member {
    std::string name, lname, uname, gname, data;
    file_info info;
};

inline int64_t collect_cb(void *arg, const char *data, int64_t count)
{
    ((std::string *)arg)->append(data, (size_t)count);
    return count;
}

// An owner name as the record holds it: at most max characters (0: as many
// as a name may have).
inline std::string owner_text(const char *text, uint32_t max)
{
    return text != nullptr ? std::string(text, strnlen(text, max != 0 ? max : 1024)) : std::string();
}

// The member the loop is at, its data read with it unless data is false.
inline read_member take_member(file_info *info, bool data = true)
{
    read_member m;
    m.name = info->f_name;
    m.lname = info->f_lname;
    m.uname = owner_text(info->f_uname, info->f_umaxlen);
    m.gname = owner_text(info->f_gname, info->f_gmaxlen);
    m.info = *info;
    if (data) {
        EXPECT_EQ(read_member_data(info, collect_cb, &m.data, 0, "reading"), 1) << m.name;
    }
    return m;
}

// How read_members takes the members.
struct read_way {
    bool data = true;         // read each member's data (else step over it)
    bool links = false;       // ask the hard-link table about cpio members, as the operations do
    size_t limit = SIZE_MAX;  // at most this many members; the data of the last one taken is left
};

// The members of the archive open for reading, in its order.
inline std::vector<read_member> read_members(const read_way &how = {})
{
    std::vector<read_member> out;
    for_each_member([&](file_info *info, tar_header_block *block) {
        if (how.links)
            link_cpio_member(info, block);
        bool last = out.size() + 1 >= how.limit;
        out.push_back(take_member(info, how.data && !last));
        if (!how.data && !last)
            skip_member_data(info);
        return !last;
    });
    return out;
}

// The first member of that name, or null.
inline const read_member *find_member(const std::vector<read_member> &members, const std::string &name)
{
    for (const read_member &m : members)
        if (m.name == name)
            return &m;
    return nullptr;
}

}  // namespace rtest
