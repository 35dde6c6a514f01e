// cpio members through the record buffer.
#include "engine/io/cpioio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format/cpiohdr.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/io/buffer.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/io/wdata.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr uint32_t BAD_SUM = 0xFFFFFFFF;
constexpr int SUM_PIECE = 64 * 1024;

// Where read_member_data puts a name or link target: what fits room, and
// where its first NUL is.
struct text_sink {
    char *to;
    int64_t room;
    int64_t done;  // bytes seen
    int64_t nul;   // -1 while none was seen
};

int64_t copy_text_cb(void *arg, const char *data, int64_t count)
{
    text_sink *s = (text_sink *)arg;
    const char *nul = s->nul < 0 ? (const char *)memchr(data, 0, (size_t)count) : nullptr;
    if (nul != nullptr)
        s->nul = s->done + (nul - data);
    int64_t left = s->room - s->done;
    if (left > 0)
        memcpy(s->to + s->done, data, (size_t)(count < left ? count : left));
    s->done += count;
    return count;
}

// Reads count bytes of the member, the first room of them into to; with
// with_header the alignment after them counts the header too (the name).
// Where the first NUL is among them, or count without one.
int64_t read_text(file_info *info, char *to, int64_t count, int64_t room, bool with_header, const char *verb)
{
    info->f_rsize = count;
    if (with_header)
        info->f_flags |= FI_LONG_NAME;
    text_sink sink = {to, room, 0, -1};
    int r = read_member_data(info, copy_text_cb, &sink, 0, verb);
    info->f_flags &= ~FI_LONG_NAME;
    if (r != 1 || sink.done != count)
        cannot_recover_exit(-1);
    return sink.nul < 0 ? count : sink.nul;
}

// Moves past count bytes of the member and their alignment; with_header:
// the alignment counts the header too (the name).
void pass_bytes(file_info *info, int64_t count, bool with_header)
{
    info->f_rsize = count;
    if (with_header)
        info->f_flags |= FI_LONG_NAME;
    skip_member_data(info);
    info->f_flags &= ~FI_LONG_NAME;
}

// A symbolic link whose target is longer than the host's bound is refused
// as a name too long: namesize and filesize tell where the next header
// starts, so its name and target are passed over and reading goes on.
void step_over_long_target(const tar_header_block *block, file_info *info)
{
    cpio_fields f;
    read_cpio_fields(hdrtype, block->bytes, &f);
    error_code(-1, "Name too long at block %lld: its link name is %llu bytes long, more than %d; skipped.\n",
               (long long)block_position(), (unsigned long long)f.v[CF_FILESIZE], (int)MAX_NAME_BYTES);
    count_problem(EC_NAMETOOLONG);
    pass_bytes(info, (int64_t)f.v[CF_NAMESIZE], true);
    pass_bytes(info, (int64_t)f.v[CF_FILESIZE], false);
}

// A member without a name (namesize 1, or a NUL first) is damage, as in a
// tar archive: said with the block of its header, and its data passed over
// (a symbolic link's target too: filesize counts it).
void step_over_unnamed(file_info *info, int64_t at)
{
    error_code(-1, "Damaged member at block %lld: its name is empty; skipped.\n", (long long)at);
    count_damage();
    pass_bytes(info, info->f_size, false);
}

// A namesize of 0 leaves no room even for the name's NUL: a member without
// a name, whose header still tells where the next one starts.
void step_over_no_name_size(const tar_header_block *block, file_info *info)
{
    cpio_fields f;
    read_cpio_fields(hdrtype, block->bytes, &f);
    info->f_size = (int64_t)f.v[CF_FILESIZE];
    int64_t at = block_position();
    pass_bytes(info, 0, true);
    step_over_unnamed(info, at);
}

// The name after the header: namesize bytes, ending at the first NUL, or
// with the last of them without one; its length, which is taken only
// within the host's bound.
int64_t read_cpio_name(file_info *info)
{
    int64_t size = (int64_t)info->f_namelen + 1;
    int64_t length = read_text(info, info->f_name, size, NAME_BUFFER_BYTES, true, "moving file name");
    if (length <= (int64_t)MAX_NAME_BYTES) {
        info->f_name[length] = '\0';
        info->f_namelen = (uint32_t)length;
    }
    return length;
}

// A name longer than the host's bound, read past.
void step_over_name_too_long(file_info *info, int64_t at, int64_t length)
{
    error_code(-1, "Name too long at block %lld: its name is %lld bytes long, more than %d; skipped.\n",
               (long long)at, (long long)length, (int)MAX_NAME_BYTES);
    count_problem(EC_NAMETOOLONG);
    pass_bytes(info, info->f_size, false);
}

void put_zeros(int64_t n)
{
    static const char zeros[4] = {};
    if (n > 0)
        put_archive_bytes(zeros, n);
}

int64_t padding(int64_t total) { return (-total) & active_properties.pr_align_mask; }

// Mode type bits no file type has are a regular file's, as the member's
// data shows it: said with the member's name, then read as one.
void take_unknown_type_as_regular(file_info *info)
{
    if (info->f_xftype != XFT_UNALLOCATED && info->f_xftype != XFT_BAD)
        return;
    if (!opt_no_warnings)
        error_code(-1, "WARNING: '%s' has the unknown file type 0%06o; taken as a regular file.\n",
                   shown(info->f_name), (unsigned)info->f_type);
    info->f_xftype = info->f_rxftype = XFT_REGULAR;
    info->f_filetype = xftype_class_table[XFT_REGULAR];
    info->f_type = xftype_to_modetype_table[XFT_REGULAR];
    info->f_typeflag = xftype_typeflag_table[XFT_REGULAR];
}

}  // namespace

int fill_info_from_cpio(tar_header_block *block, file_info *info)
{
    int64_t data;
    for (;;) {
        int bad = decode_header(block, info, false);
        if (bad == CPIO_BAD_NAMESIZE) {
            step_over_no_name_size(block, info);
        } else if (bad != CPIO_FIELDS_OK) {
            step_over_long_target(block, info);
        } else {
            if ((layout_flags() & LF_NO_HARD_LINKS) && info->f_nlink > 1 && info->f_filetype != FTYPE_DIR &&
                !opt_list)
                fatal_code(-1, "Hard links are not yet supported for this format.\n");
            data = info->f_rsize;
            int64_t at = block_position();
            int64_t length = read_cpio_name(info);
            if (length > 0 && length <= (int64_t)MAX_NAME_BYTES)
                break;
            if (length == 0)
                step_over_unnamed(info, at);
            else
                step_over_name_too_long(info, at, length);
        }
        if (read_header_after_refused(block) != 0)
            return -1;
    }
    info->f_lnamelen = 0;
    if (info->f_filetype == FTYPE_SYMLINK) {
        int64_t length =
            read_text(info, info->f_lname, info->f_size, info->f_size, false, "moving link name");
        info->f_lname[length] = '\0';
        info->f_lnamelen = (uint32_t)length;
    } else if (info->f_lname != nullptr) {
        info->f_lname[0] = '\0';
    }
    info->f_rsize = data;

    if (info->f_namelen == CPIO_TRAILER_NAMELEN &&
        memcmp(info->f_name, CPIO_TRAILER_NAME, CPIO_TRAILER_NAMELEN) == 0) {
        if (opt_ignore_zeros)
            error_code(-1, "EOF Block at: %lld ignored.\n", (long long)tblocks());
        return -1;
    }
    take_unknown_type_as_regular(info);
    // The operations that read members ask the hard-link table about it.
    if (info->f_nlink > 1)
        info->f_flags |= FI_CPIO_LINK_LOOKUP;
    return 0;
}

void write_cpio_member_header(tar_header_block *block, file_info *info)
{
    int64_t size = active_properties.pr_header_size;
    if ((layout_flags() & LF_DATA_SUM) && info->f_filetype == FTYPE_FILE && !(info->f_flags & FI_CPIO_CRC)) {
        info->f_flags |= FI_CPIO_CRC;
        set_cpio_check(block->bytes, opt_nullout ? 0 : cpio_file_byte_sum(info->f_name, info->f_rsize));
    }
    if (info->f_flags & FI_HEADER_IN_BUFFER)
        commit_write_space(size);
    else
        put_archive_bytes(block->bytes, size);
    // The name and its NUL are aligned together with the header.
    put_archive_bytes(info->f_name, info->f_namelen);
    put_zeros(1 + padding(size + info->f_namelen + 1));
    if (info->f_filetype == FTYPE_SYMLINK) {
        put_archive_bytes(info->f_lname, info->f_lnamelen);
        put_zeros(padding(info->f_lnamelen));
    }
}

namespace {

// The data of a crc member as it is copied, summed like the check.
struct summing_read {
    int *fd;
    uint32_t sum;
    int64_t left;  // bytes the check covers
};

int64_t summing_read_cb(void *arg, char *dst, int64_t count)
{
    summing_read *s = (summing_read *)arg;
    int64_t n = read_with_retry(s->fd, dst, count);
    int64_t counted = n < s->left ? n : s->left;
    for (int64_t i = 0; i < counted; i++)
        s->sum += (unsigned char)dst[i];
    if (counted > 0)
        s->left -= counted;
    return n;
}

}  // namespace

copy_result archive_crc_file_data(int *fd, file_info *info, uint32_t check)
{
    if (opt_nullout || *fd < 0)
        return archive_file_data(fd, info);
    summing_read s = {fd, 0, info->f_rsize};
    copy_result r = copy_data_to_archive(info, summing_read_cb, &s, 0, "reading");
    // A size change is said already; other changes only the sum shows.
    if (r == COPY_DONE && s.sum != check && count_file_error(EC_READ, info->f_name))
        error_code(-1, "'%s': file changed while it was read (crc check wrong).\n", shown(info->f_name));
    return r;
}

uint32_t cpio_file_byte_sum(const char *name, int64_t limit)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return BAD_SUM;
    uint32_t sum = cpio_descriptor_byte_sum(fd, limit);
    close(fd);
    return sum;
}

uint32_t cpio_descriptor_byte_sum(int fd, int64_t limit)
{
    unsigned char piece[SUM_PIECE];
    uint32_t sum = 0;
    for (off_t at = 0; at < limit;) {
        int64_t want = limit - at < SUM_PIECE ? limit - at : SUM_PIECE;
        ssize_t n = pread(fd, piece, (size_t)want, at);
        if (n < 0 && current_errno() == EINTR)
            continue;
        if (n < 0)
            return BAD_SUM;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; i++)
            sum += piece[i];
        at += n;
    }
    return sum;
}
