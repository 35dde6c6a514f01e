// Extended-header records: the growable buffer and the record writers.
#include "engine/format/xheader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/format/unicode.h"
#include "engine/state/mem.h"
#include "support/bytes.h"
#include "support/format.h"

char *xhdr_buf = nullptr;
size_t xhdr_buf_size = 0;
size_t xhdr_buf_len = 0;
char *saved_xhdr_buf = nullptr;
size_t saved_xhdr_buf_size = 0;
size_t saved_xhdr_buf_len = 0;
int global_header_pending = 0;

namespace {

constexpr uint32_t NSEC_PER_SEC = 1000000000;
// Room kept past a record being written: LEN may need more digits than
// reserved, and the converters store a NUL after the value.
constexpr size_t LEN_SLACK = 24;
// Room the short records (numbers, times) are written in.
constexpr size_t SHORT_RECORD_ROOM = 100;

void ensure_capacity(size_t total)
{
    if (total > xhdr_buf_size)
        xhdr_buf_grow(total - xhdr_buf_size);
}

// value as exactly digits decimal digits at dest.
void put_decimal(char *dest, int digits, uint64_t value)
{
    for (int i = digits - 1; i >= 0; i--) {
        dest[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

// Decimal text of value into dest (room for 20 digits); returns its length.
size_t unsigned_text(char *dest, uint64_t value)
{
    char tmp[20];
    size_t n = 0;
    do {
        tmp[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; i++)
        dest[i] = tmp[n - 1 - i];
    return n;
}

// The record at start has its body (blank to newline, body bytes) written d
// bytes after its start: moves the body when LEN needs another number of
// digits, writes LEN and takes the record into the buffer.
void finish_record(size_t start, int d, size_t body)
{
    int real = xhdr_len_digits(body);
    char *record = xhdr_buf + start;
    if (real != d)
        transfer_bytes(record + d, record + real, (int64_t)body);
    put_decimal(record, real, body + (size_t)real);
    xhdr_buf_len = start + (size_t)real + body;
}

// A record whose value is a short text (numbers, times). Its LEN has two
// digits unless the whole record fits in 9 bytes.
void add_short_record(const char *keyword, const char *value, size_t value_len)
{
    size_t klen = strlen(keyword);
    size_t n = klen + value_len + 3;
    int d = n <= 7 ? 1 : std::max(2, xhdr_len_digits(n));
    xhdr_buf_reserve(std::max(SHORT_RECORD_ROOM, n + (size_t)d));
    char *p = xhdr_buf + xhdr_buf_len;
    put_decimal(p, d, n + (size_t)d);
    p += d;
    *p++ = ' ';
    memcpy(p, keyword, klen);
    p += klen;
    *p++ = '=';
    memcpy(p, value, value_len);
    p[value_len] = '\n';
    xhdr_buf_len += n + (size_t)d;
}

}  // namespace

// ---- The buffer ----

void xhdr_buf_alloc()
{
    // A buffer put aside keeps its allocation; only the current one is released.
    if (xhdr_buf != nullptr)
        free(xhdr_buf);
    xhdr_buf = (char *)alloc_or_exit(1, "growable xheader");
    xhdr_buf_size = 1;
    xhdr_buf_len = 0;
}

void xhdr_buf_grow(size_t n)
{
    if (n == 0)
        return;
    size_t page = (size_t)getpagesize();
    size_t add = (n + page - 1) / page * page;
    xhdr_buf = (char *)realloc_or_exit(xhdr_buf, xhdr_buf_size + add, "growable xheader");
    xhdr_buf_size += add;
}

void xhdr_buf_reserve(size_t n) { ensure_capacity(xhdr_buf_len + n); }

void xhdr_buf_save()
{
    saved_xhdr_buf = xhdr_buf;
    saved_xhdr_buf_size = xhdr_buf_size;
    saved_xhdr_buf_len = xhdr_buf_len;
    xhdr_buf = nullptr;
    xhdr_buf_alloc();
}

void forget_xhdr_buffers()
{
    free(xhdr_buf);
    free(saved_xhdr_buf);
    xhdr_buf = saved_xhdr_buf = nullptr;
    xhdr_buf_size = xhdr_buf_len = 0;
    saved_xhdr_buf_size = saved_xhdr_buf_len = 0;
    global_header_pending = 0;
}

void xhdr_buf_restore()
{
    free(xhdr_buf);
    xhdr_buf = saved_xhdr_buf;
    xhdr_buf_size = saved_xhdr_buf_size;
    xhdr_buf_len = saved_xhdr_buf_len;
    saved_xhdr_buf = nullptr;
    saved_xhdr_buf_size = 0;
    saved_xhdr_buf_len = 0;
}

size_t xhdr_buf_length() { return xhdr_buf_len; }

int xhdr_len_digits(size_t n)
{
    // The smallest d with n + d < 10^d.
    int d = 1;
    for (size_t limit = 10; n + (size_t)d >= limit; d++) {
        if (limit > SIZE_MAX / 10)
            return d + 1;
        limit *= 10;
    }
    return d;
}

// ---- Writers of one record ----

void xhdr_add_text(const char *keyword, const char *value, int64_t length, int options)
{
    size_t vlen = length < 0 ? strlen(value) : (size_t)length;
    size_t klen = strlen(keyword);
    size_t n = klen + vlen + 3 + ((options & XHDR_ADD_SLASH) ? 1 : 0);
    int d = xhdr_len_digits(n);
    size_t room = n + (size_t)d;
    if ((options & XHDR_TO_UTF8) && host_text_is_latin1)
        room *= 2;  // ISO-8859-1 at most doubles in UTF-8
    xhdr_buf_reserve(room + LEN_SLACK);
    size_t start = xhdr_buf_len;
    char *body = xhdr_buf + start + d;
    char *p = body;
    *p++ = ' ';
    memcpy(p, keyword, klen);
    p += klen;
    *p++ = '=';
    if (options & XHDR_TO_UTF8) {
        p += host_text_to_utf8_n(p, value, vlen);
    } else {
        memcpy(p, value, vlen);
        p += vlen;
    }
    if (options & XHDR_ADD_SLASH)
        *p++ = '/';
    *p++ = '\n';
    finish_record(start, d, (size_t)(p - body));
}

void xhdr_add_timespec(const char *keyword, int64_t sec, uint32_t nsec)
{
    if (nsec >= NSEC_PER_SEC)
        nsec = NSEC_PER_SEC - 1;
    // A negative time with a fraction is written as its value: -2 s + 0.5 s
    // is "-1.500000000".
    bool negative = sec < 0;
    uint64_t whole = negative ? 0 - (uint64_t)sec : (uint64_t)sec;
    if (negative && nsec != 0) {
        whole -= 1;
        nsec = NSEC_PER_SEC - nsec;
    }
    char text[32];
    size_t n = 0;
    if (negative)
        text[n++] = '-';
    n += unsigned_text(text + n, whole);
    text[n++] = '.';
    put_decimal(text + n, 9, nsec);
    add_short_record(keyword, text, n + 9);
}

void xhdr_add_unsigned(const char *keyword, uint64_t value)
{
    char text[24];
    add_short_record(keyword, text, unsigned_text(text, value));
}

void xhdr_add_signed(const char *keyword, int64_t value)
{
    char text[24];
    size_t n = 0;
    if (value < 0)
        text[n++] = '-';
    n += unsigned_text(text + n, value < 0 ? 0 - (uint64_t)value : (uint64_t)value);
    add_short_record(keyword, text, n);
}

void xhdr_add_inode_list(const char *keyword, const uint64_t *inos, int count, int64_t estimate)
{
    size_t klen = strlen(keyword);
    size_t n = estimate > 0 ? (size_t)estimate : klen + 3;
    int d = xhdr_len_digits(n);
    size_t start = xhdr_buf_len;
    // Positions are offsets: the buffer may move while it grows.
    size_t pos = start + (size_t)d;
    ensure_capacity(pos + klen + 2 + SHORT_RECORD_ROOM + LEN_SLACK);
    xhdr_buf[pos++] = ' ';
    memcpy(xhdr_buf + pos, keyword, klen);
    pos += klen;
    xhdr_buf[pos++] = '=';
    for (int i = 0; i < count; i++) {
        ensure_capacity(pos + SHORT_RECORD_ROOM + LEN_SLACK);
        pos += unsigned_text(xhdr_buf + pos, inos[i]);
        xhdr_buf[pos++] = ' ';
    }
    if (count > 0)
        xhdr_buf[pos - 1] = '\n';
    else
        xhdr_buf[pos++] = '\n';
    finish_record(start, d, pos - start - (size_t)d);
}

// ---- The records of one member ----

uint32_t xhdr_member_mask(const file_info *info)
{
    constexpr uint32_t TIMES = XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME;
    uint32_t mask = ((uint32_t)active_properties.pr_xhmask | XFLAG_NO_AUTO_TIMES) & info->f_xflags;
    if ((mask & (TIMES | XFLAG_NO_AUTO_TIMES)) == 0)
        mask |= TIMES;
    return mask;
}

namespace {

const char *text_or_empty(const char *text) { return text ? text : ""; }

void add_attribute_records(const xattr_entry *list)
{
    for (const xattr_entry *e = list; e != nullptr && e->name != nullptr; e++) {
        // The keyword ends at the first "=": such a name cannot be written back.
        if (strchr(e->name, '=') != nullptr)
            continue;
        char keyword[1024];
        format_to_buffer(keyword, sizeof keyword, "KORVAN.xattr.%s", e->name);
        xhdr_add_text(keyword, text_or_empty(e->value), e->value ? e->value_len : 0, 0);
    }
}

// The records only dump mode writes (and the type of a continuation member).
void add_dump_records(const file_info *info, bool dump)
{
    if (dump) {
        xhdr_add_unsigned("KORVAN.dev", info->f_dev);
        xhdr_add_unsigned("KORVAN.ino", info->f_ino);
        xhdr_add_unsigned("KORVAN.nlink", info->f_nlink);
    }
    if ((dump || info->f_xftype == XFT_MULTIVOL_CONTINUATION) && info->f_rxftype < (uint32_t)XFT_COUNT)
        xhdr_add_text("KORVAN.filetype", xftype_name_table[info->f_rxftype], -1, 0);
    if (!dump || info->f_filetype != FTYPE_DIR)
        return;
    int64_t dir_record = 0;
    if (info->f_dir != nullptr) {
        size_t before = xhdr_buf_len;
        xhdr_add_text("KORVAN.dir", info->f_dir, info->f_dirlen, XHDR_TO_UTF8);
        dir_record = (int64_t)(xhdr_buf_len - before);
    }
    if (info->f_dirinos != nullptr)
        xhdr_add_inode_list("KORVAN.dino", info->f_dirinos, info->f_dirents, dir_record + 1);
}

bool is_binary(const char *text) { return text != nullptr && !is_valid_utf8(text, strlen(text)); }

// Whether a name the records carry is bytes that are not UTF-8 text.
bool names_are_binary(const file_info *info, uint32_t mask, const xhdr_member_texts *texts)
{
    if (host_text_is_latin1)
        return false;  // converted: always UTF-8
    return ((mask & XFLAG_UNAME) && is_binary(texts->uname)) ||
           ((mask & XFLAG_GNAME) && is_binary(texts->gname)) ||
           ((mask & XFLAG_PATH) && is_binary(info->f_name)) ||
           ((mask & XFLAG_LINKPATH) && info->f_lnamelen != 0 && is_binary(info->f_lname));
}

}  // namespace

void xhdr_add_member_records(const file_info *info, uint32_t mask, const xhdr_member_texts *texts,
                             bool dump_records)
{
    static const xhdr_member_texts none = {nullptr, nullptr, nullptr};
    if (texts == nullptr)
        texts = &none;
    bool sun = active_properties.pr_xhdr_typeflag == 'X';
    if (names_are_binary(info, mask, texts))
        xhdr_add_text("hdrcharset", "BINARY", -1, 0);
    if (mask & XFLAG_ATIME)
        xhdr_add_timespec("atime", info->f_atime, info->f_atime_nsec);
    if (mask & XFLAG_CTIME)
        xhdr_add_timespec("ctime", info->f_ctime, info->f_ctime_nsec);
    if (mask & XFLAG_MTIME)
        xhdr_add_timespec("mtime", info->f_mtime, info->f_mtime_nsec);
    if (mask & XFLAG_UID)
        xhdr_add_unsigned("uid", info->f_uid);
    if (mask & XFLAG_GID)
        xhdr_add_unsigned("gid", info->f_gid);
    if (mask & XFLAG_UNAME)
        xhdr_add_text("uname", text_or_empty(texts->uname), -1, XHDR_TO_UTF8);
    if (mask & XFLAG_GNAME)
        xhdr_add_text("gname", text_or_empty(texts->gname), -1, XHDR_TO_UTF8);
    if (mask & XFLAG_PATH)
        xhdr_add_text("path", text_or_empty(info->f_name), -1,
                      XHDR_TO_UTF8 | ((info->f_flags & FI_ADD_SLASH) ? XHDR_ADD_SLASH : 0));
    if ((mask & XFLAG_LINKPATH) && info->f_lnamelen != 0)
        xhdr_add_text("linkpath", text_or_empty(info->f_lname), -1, XHDR_TO_UTF8);
    if (mask & XFLAG_SIZE)
        xhdr_add_unsigned("size", (uint64_t)info->f_rsize);
    if (mask & XFLAG_REALSIZE)
        xhdr_add_unsigned("KORVAN.realsize", (uint64_t)info->f_size);
    if (mask & XFLAG_OFFSET)
        xhdr_add_unsigned("KORVAN.offset", (uint64_t)info->f_contoffset);
    if (mask & XFLAG_DEVMAJOR)
        xhdr_add_unsigned(sun ? "SUN.devmajor" : "KORVAN.devmajor", info->f_rdevmaj);
    if (mask & XFLAG_DEVMINOR)
        xhdr_add_unsigned(sun ? "SUN.devminor" : "KORVAN.devminor", info->f_rdevmin);
    if (mask & XFLAG_ACL_ACCESS)
        xhdr_add_text("KORVAN.acl.access", text_or_empty(info->f_acl_access_text), -1, XHDR_TO_UTF8);
    if (mask & XFLAG_ACL_DEFAULT)
        xhdr_add_text("KORVAN.acl.default", text_or_empty(info->f_acl_default_text), -1, XHDR_TO_UTF8);
    if (mask & XFLAG_XATTR)
        add_attribute_records(info->f_xattr_list);
    if (mask & XFLAG_FFLAGS)
        xhdr_add_text("KORVAN.fflags", text_or_empty(texts->fflags), -1, 0);
    add_dump_records(info, dump_records);
}
