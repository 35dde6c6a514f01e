// Extended-header records read back: the parser, the keyword table with its
// handlers, and the values of global headers.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/format/flagtext.h"
#include "engine/format/header.h"
#include "engine/format/table.h"
#include "engine/format/unicode.h"
#include "engine/format/volrecord.h"
#include "engine/format/xheader.h"
#include "engine/state/mem.h"
#include "engine/state/stats.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"

file_info global_info;
refused_name_set refused_names;
int xhdr_bad_records = 0;

namespace {

constexpr uint32_t NSEC_PER_SEC = 1000000000;
constexpr size_t NAME_LIMIT = MAX_NAME_BYTES;  // path, linkpath
constexpr size_t ACL_TEXT_LIMIT = 1024;
constexpr size_t ID_NAME_LIMIT = 64;  // uname, gname
// Memory kept for reported unknown keywords; past it they are reported again.
constexpr size_t UNKNOWN_KEYWORDS_MAX_BYTES = 256 * 1024;
// Attributes kept per member; more records are passed over.
constexpr size_t XATTR_MAX_ENTRIES = 65536;

char global_name_buf[NAME_LIMIT + 1];
char global_lname_buf[NAME_LIMIT + 1];

}  // namespace

// The texts of one kind of extended header: a member's own, or the global ones.
struct xhdr_texts {
    char uname[ID_NAME_LIMIT + 1];
    char gname[ID_NAME_LIMIT + 1];
    char acl_access[ACL_TEXT_LIMIT + 1];
    char acl_default[ACL_TEXT_LIMIT + 1];
    // "hdrcharset=BINARY": the names of the member's header (or of every
    // member, from a global header) are bytes, not UTF-8 text. It holds for
    // the records after it; writers put it first.
    bool names_binary;
};

namespace {

xhdr_texts member_texts;
xhdr_texts global_texts;

xattr_entry *xhdr_xattr_list = nullptr;
size_t xhdr_xattr_count = 0;  // entries before the terminator
size_t xhdr_xattr_room = 0;   // entries allocated, terminator included

// "KORVAN.dir" and "KORVAN.dino" values, valid until the next such record.
std::vector<char> dir_buf;
std::vector<uint64_t> dino_buf;

std::deque<std::string> unknown_keyword_texts;
std::unordered_set<std::string_view> unknown_keywords;
size_t unknown_keyword_bytes = 0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void syntax_error(const char *what)
{
    error_code(-1, "Syntax error in extended header: %s.\n", what);
    xhdr_bad_records++;
}

// The decimal text [p, end): blanks and tabs, an optional sign, at least one
// digit, nothing after them. The magnitude must fit 64 bits.
bool scan_decimal(const char *p, const char *end, bool *negative, uint64_t *magnitude)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    *negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        *negative = *p == '-';
        p++;
    }
    if (p == end)
        return false;
    uint64_t m = 0;
    for (; p < end; p++) {
        if (!is_digit(*p))
            return false;
        uint64_t digit = (uint64_t)(*p - '0');
        if (m > (UINT64_MAX - digit) / 10)
            return false;
        m = m * 10 + digit;
    }
    *magnitude = m;
    return true;
}

void bad_number(const char *keyword, const char *value)
{
    error_code(-1, "Bad number '%s' for '%s' in extended header.\n", shown(value), shown(keyword));
    xhdr_bad_records++;
}

// A text of at most limit bytes into dest (limit + 1 bytes); false when it is
// not taken (too long: silently; not convertible on an ISO-8859-1 host:
// reported). dest is changed only when the text is taken.
bool take_text(const char *keyword, const char *value, size_t len, size_t limit, char *dest,
               uint32_t *out_len)
{
    if (len > limit)
        return false;
    char converted[NAME_LIMIT + 1];
    size_t count = len;
    if (!utf8_to_host_text_n(converted, value, &count,
                             member_texts.names_binary || global_texts.names_binary)) {
        warn_bad_utf8(keyword, value);
        return false;
    }
    memcpy(dest, converted, count + 1);
    if (out_len != nullptr)
        *out_len = (uint32_t)strlen(dest);
    return true;
}

template <typename T>
void take_number(file_info *info, const char *keyword, const char *value, size_t len, uint64_t max, T *field,
                 uint32_t bit)
{
    if (len == 0) {
        info->f_xflags &= ~bit;
        return;
    }
    uint64_t v;
    if (parse_xhdr_unsigned(keyword, value, len, max, &v)) {
        *field = (T)v;
        info->f_xflags |= bit;
    }
}

// A number without a bit of its own: an empty value sets the field to 0.
template <typename T>
void take_plain_number(const char *keyword, const char *value, size_t len, uint64_t max, T *field)
{
    uint64_t v = 0;
    if (len == 0 || parse_xhdr_unsigned(keyword, value, len, max, &v))
        *field = (T)v;
}

void take_time(file_info *info, const char *keyword, const char *value, size_t len, int64_t *sec,
               uint32_t *nsec, uint32_t bit)
{
    if (len == 0) {
        info->f_xflags &= ~bit;
        return;
    }
    int64_t s;
    uint32_t ns;
    if (parse_xhdr_timespec(keyword, value, len, &s, &ns)) {
        *sec = s;
        *nsec = ns;
        info->f_xflags |= bit;
    }
}

// ---- Handlers ----

void xkw_atime(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_time(info, kw, value, len, &info->f_atime, &info->f_atime_nsec, XFLAG_ATIME);
}

void xkw_ctime(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_time(info, kw, value, len, &info->f_ctime, &info->f_ctime_nsec, XFLAG_CTIME);
}

void xkw_mtime(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_time(info, kw, value, len, &info->f_mtime, &info->f_mtime_nsec, XFLAG_MTIME);
}

// A user or group id: one this host cannot hold (its ids have 32 bits, the
// highest meaning none) is said and counted, and the header field stays.
void take_id(file_info *info, const char *kw, const char *value, size_t len, uint64_t *field, uint32_t bit)
{
    uint64_t id;
    if (len == 0) {
        info->f_xflags &= ~bit;
        return;
    }
    if (!parse_xhdr_unsigned(kw, value, len, UINT64_MAX, &id))
        return;  // said by the parser
    if (id >= 0xFFFFFFFFu) {
        error_code(-1,
                   "Value %s of '%s' in extended header is out of range for this host; the header field is "
                   "used.\n",
                   shown_n(value, len), shown(kw));
        count_damage();  // the record is not ignored: the header's own field stands
        info->f_xflags &= ~bit;
        return;
    }
    *field = id;
    info->f_xflags |= bit;
}

void xkw_uid(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_id(info, kw, value, len, &info->f_uid, XFLAG_UID);
}

void xkw_gid(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_id(info, kw, value, len, &info->f_gid, XFLAG_GID);
}

void xkw_uname(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    char *buf = to->texts->uname;
    if (len == 0)
        info->f_xflags &= ~XFLAG_UNAME;
    else if (take_text(kw, value, len, ID_NAME_LIMIT, buf, &info->f_umaxlen)) {
        info->f_uname = buf;
        info->f_xflags |= XFLAG_UNAME;
    }
}

void xkw_gname(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    char *buf = to->texts->gname;
    if (len == 0)
        info->f_xflags &= ~XFLAG_GNAME;
    else if (take_text(kw, value, len, ID_NAME_LIMIT, buf, &info->f_gmaxlen)) {
        info->f_gname = buf;
        info->f_xflags |= XFLAG_GNAME;
    }
}

// A name or link name: one that cannot be taken is noted, so that the
// member's header does not name it instead.
void take_name(file_info *info, int kind, const char *kw, char *value, size_t len, char *dest,
               uint32_t *out_len, uint32_t bit)
{
    refused_names.cause[kind] = NAME_TAKEN;
    if (len == 0) {
        info->f_xflags &= ~bit;
        return;
    }
    name_refusal why = len > NAME_LIMIT ? NAME_TOO_LONG : check_name_bytes(value, len);
    if (why != NAME_TAKEN)
        refuse_name(kind, why, (int64_t)len, kind == NAME_KIND_LINK);
    else if (dest != nullptr && take_text(kw, value, len, NAME_LIMIT, dest, out_len))
        info->f_xflags |= bit;
}

void xkw_path(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_name(info, NAME_KIND_PATH, kw, value, len, info->f_name, &info->f_namelen, XFLAG_PATH);
}

void xkw_linkpath(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_name(info, NAME_KIND_LINK, kw, value, len, info->f_lname, &info->f_lnamelen, XFLAG_LINKPATH);
}

void xkw_hdrcharset(const xhdr_target *to, const char *, size_t, char *value, size_t len)
{
    to->texts->names_binary = len == 6 && memcmp(value, "BINARY", 6) == 0;
}

// The data size; it is also the full size unless "KORVAN.realsize" gave one.
void xkw_size(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    uint64_t v;
    int64_t blocks;
    if (len == 0) {
        info->f_xflags &= ~XFLAG_SIZE;
    } else if (parse_xhdr_unsigned(kw, value, len, INT64_MAX, &v)) {
        // The data is walked in whole blocks: a size that does not round is bad.
        if (!round_up_checked((int64_t)v, TAR_BLOCK_SIZE, &blocks)) {
            bad_number(kw, value);
            return;
        }
        info->f_rsize = (int64_t)v;
        if (!(info->f_xflags & XFLAG_REALSIZE)) {
            info->f_size = (int64_t)v;
            info->f_xflags |= XFLAG_REALSIZE;
        }
        info->f_xflags |= XFLAG_SIZE;
    }
}

void xkw_ignore(const xhdr_target *, const char *, size_t, char *, size_t) {}

void xkw_devmajor(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_number(info, kw, value, len, UINT32_MAX, &info->f_rdevmaj, XFLAG_DEVMAJOR);
}

void xkw_devminor(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_number(info, kw, value, len, UINT32_MAX, &info->f_rdevmin, XFLAG_DEVMINOR);
}

void take_acl(file_info *info, const char *kw, char *value, size_t len, char *buf, char **text, uint32_t bit)
{
    if (len == 0) {
        info->f_xflags &= ~bit;
        *text = nullptr;
    } else if (take_text(kw, value, len, ACL_TEXT_LIMIT, buf, nullptr)) {
        *text = buf;
        info->f_xflags |= bit;
    }
}

void xkw_acl_access(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_acl(info, kw, value, len, to->texts->acl_access, &info->f_acl_access_text, XFLAG_ACL_ACCESS);
}

void xkw_acl_default(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_acl(info, kw, value, len, to->texts->acl_default, &info->f_acl_default_text, XFLAG_ACL_DEFAULT);
}

void append_xattr(const char *name, size_t name_len, const char *value, size_t len)
{
    if (xhdr_xattr_count + 2 > xhdr_xattr_room) {
        size_t room = xhdr_xattr_room ? xhdr_xattr_room * 2 : 8;
        xhdr_xattr_list =
            (xattr_entry *)realloc_or_exit(xhdr_xattr_list, room * sizeof(xattr_entry), "extended attribute");
        xhdr_xattr_room = room;
    }
    xattr_entry *e = &xhdr_xattr_list[xhdr_xattr_count++];
    e->name = (char *)alloc_or_exit(name_len + 1, "extended attribute");
    memcpy(e->name, name, name_len);
    e->name[name_len] = '\0';
    e->value = (char *)alloc_or_exit(len + 1, "extended attribute");
    memcpy(e->value, value, len);
    e->value[len] = '\0';
    e->value_len = (int)len;
    xhdr_xattr_list[xhdr_xattr_count] = xattr_entry{nullptr, nullptr, 0};
}

// Global attributes are never applied: the bit is kept for the warning only.
void xkw_xattr(const xhdr_target *to, const char *kw, size_t kw_len, char *value, size_t len)
{
    file_info *info = to->info;
    constexpr size_t PREFIX = sizeof "KORVAN.xattr." - 1;
    if (len == 0) {
        if (!to->global)
            reset_xattr_list();
        info->f_xattr_list = nullptr;
        info->f_xflags &= ~XFLAG_XATTR;
        return;
    }
    info->f_xflags |= XFLAG_XATTR;
    if (to->global || xhdr_xattr_count >= XATTR_MAX_ENTRIES)
        return;
    append_xattr(kw + PREFIX, kw_len - PREFIX, value, len);
    info->f_xattr_list = xhdr_xattr_list;
}

void xkw_fflags(const xhdr_target *to, const char *, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    info->f_fflags = 0;
    if (len == 0) {
        info->f_xflags &= ~XFLAG_FFLAGS;
        return;
    }
    text_to_fflags(info, value);
    info->f_xflags |= XFLAG_FFLAGS;
}

void xkw_dev(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_plain_number(kw, value, len, UINT64_MAX, &info->f_dev);
}

void xkw_ino(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_plain_number(kw, value, len, UINT64_MAX, &info->f_ino);
}

void xkw_nlink(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_plain_number(kw, value, len, UINT64_MAX, &info->f_nlink);
}

// "KORVAN.filetype" names the real type of the file, "KORVAN.tarfiletype"
// the member type; the letter after "KORVAN." tells them apart.
void xkw_filetype(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    bool real = kw[7] == 'f';
    if (len == 0) {
        (real ? info->f_rxftype : info->f_xftype) = XFT_BAD;
        return;
    }
    int code = strlen(value) == len ? xftype_by_name(value) : -1;
    if (code < 0)
        return;
    if (!real) {
        info->f_xftype = (uint32_t)code;
        return;
    }
    info->f_rxftype = (uint32_t)code;
    info->f_filetype = xftype_class_table[code];
    info->f_type = xftype_to_modetype_table[code];
}

void xkw_realsize(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_number(info, kw, value, len, INT64_MAX, &info->f_size, XFLAG_REALSIZE);
}

void xkw_offset(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    file_info *info = to->info;
    take_number(info, kw, value, len, INT64_MAX, &info->f_contoffset, XFLAG_OFFSET);
}

// The entry list of a dump directory, kept in a buffer of its own (the record
// buffer gets its newlines back after the parse). The list ends in an empty
// entry: the NUL after the value counts when the value lacks it.
void xkw_dir(const xhdr_target *to, const char *, size_t, char *value, size_t len)
{
    if (to->global)
        return;
    file_info *info = to->info;
    if (len == 0) {
        info->f_dir = nullptr;
        info->f_dirlen = 0;
        return;
    }
    dir_buf.resize(len + 2);
    size_t count = len;
    utf8_to_host_text_n(dir_buf.data(), value, &count, false);
    if (count < 2 || dir_buf[count - 2] != '\0')
        count++;
    info->f_dir = dir_buf.data();
    info->f_dirlen = (int)count;
}

// Inode numbers separated by single blanks (one leading blank before each is
// passed over).
void xkw_dino(const xhdr_target *to, const char *kw, size_t, char *value, size_t len)
{
    if (to->global)
        return;
    file_info *info = to->info;
    info->f_dirinos = nullptr;
    info->f_dirents = 0;
    if (len == 0)
        return;
    dino_buf.clear();
    const char *p = value;
    const char *end = value + len;
    while (p < end) {
        if (*p == ' ')
            p++;
        const char *stop = p;
        while (stop < end && *stop != ' ')
            stop++;
        bool negative;
        uint64_t v;
        if (!scan_decimal(p, stop, &negative, &v) || negative || p == stop || *p == '+') {
            bad_number(kw, value);
            dino_buf.clear();
            return;
        }
        dino_buf.push_back(v);
        p = stop;
    }
    info->f_dirinos = dino_buf.data();
    info->f_dirents = (int)dino_buf.size();
}

// Volume values act on the volume record read.
void xkw_volume(const xhdr_target *to, const char *kw, size_t kw_len, char *value, size_t len)
{
    const xhdr_keyword_entry *row = find_xhdr_keyword(kw, kw_len, volume_keyword_table);
    if (row != nullptr)
        row->handler(to, kw, kw_len, value, len);
    else
        warn_unknown_keyword(kw);
}

#define XKW(text, handler)                                                                                   \
    {                                                                                                        \
        text, sizeof(text) - 1, handler, 0                                                                   \
    }

}  // namespace

// The keywords read. Every row keeps these conventions:
// - An empty value withdraws the keyword: its XFLAG_* bit is cleared (the
//   header's own field, or an earlier global value, stands), a field without
//   a bit goes back to its empty value. Only the volume's label, host, file
//   system and device keep an empty text (volrecord.cpp).
// - A text is copied into the target's buffer for it, a name and a link name
//   into the record's f_name and f_lname. A global text has its own buffer,
//   so a member's records never overwrite a value that still holds for the
//   members after it.
// - Values only a member can hold (a dump directory's entries, attributes)
//   are not taken from a global header; its ACLs and attributes count only
//   for the warning of finish_global_header, which drops them.
// - The volume's values ("KORVAN.release", "KORVAN.archtype",
//   "KORVAN.volhdr.*") go into the one volume record read from the archive
//   whatever the target: they describe the volume, not a member or the
//   members after it. A writer puts them in a global header, which the
//   reader clears the record for and then shows and adopts; the check of a
//   new input volume parses that header through a member's target of its
//   own, so that the archive's global values stay as they are, and still
//   finds them. Met in a member's header they only wait in the record for
//   the next global header, which clears it.
const xhdr_keyword_entry xhdr_keyword_table[] = {
    XKW("atime", xkw_atime),
    XKW("ctime", xkw_ctime),
    XKW("mtime", xkw_mtime),
    XKW("uid", xkw_uid),
    XKW("uname", xkw_uname),
    XKW("gid", xkw_gid),
    XKW("gname", xkw_gname),
    XKW("path", xkw_path),
    XKW("linkpath", xkw_linkpath),
    XKW("size", xkw_size),
    XKW("charset", xkw_ignore),
    XKW("hdrcharset", xkw_hdrcharset),
    XKW("comment", xkw_ignore),
    XKW("KORVAN.devmajor", xkw_devmajor),
    XKW("KORVAN.devminor", xkw_devminor),
    XKW("KORVAN.acl.access", xkw_acl_access),
    XKW("KORVAN.acl.default", xkw_acl_default),
    XKW("KORVAN.xattr.*", xkw_xattr),
    XKW("KORVAN.fflags", xkw_fflags),
    XKW("KORVAN.dev", xkw_dev),
    XKW("KORVAN.ino", xkw_ino),
    XKW("KORVAN.nlink", xkw_nlink),
    XKW("KORVAN.filetype", xkw_filetype),
    XKW("KORVAN.tarfiletype", xkw_filetype),
    XKW("KORVAN.realsize", xkw_realsize),
    XKW("KORVAN.offset", xkw_offset),
    XKW("KORVAN.dir", xkw_dir),
    XKW("KORVAN.ddev", xkw_ignore),
    XKW("KORVAN.dino", xkw_dino),
    XKW("KORVAN.release", xkw_volume),
    XKW("KORVAN.archtype", xkw_volume),
    XKW("KORVAN.volhdr.*", xkw_volume),
    XKW("SUN.devmajor", xkw_devmajor),
    XKW("SUN.devminor", xkw_devminor),
    {nullptr, 0, nullptr, 0},
};

#undef XKW

// ---- Parsing ----

const xhdr_keyword_entry *find_xhdr_keyword(const char *keyword, size_t keyword_len,
                                            const xhdr_keyword_entry *table)
{
    for (const xhdr_keyword_entry *row = table; row->keyword != nullptr; row++) {
        size_t n = row->keyword_len;
        if (n > 0 && row->keyword[n - 1] == '*') {
            if (keyword_len >= n - 1 && memcmp(keyword, row->keyword, n - 1) == 0)
                return row;
        } else if (keyword_len == n && memcmp(keyword, row->keyword, n) == 0) {
            return row;
        }
    }
    return nullptr;
}

bool parse_xhdr_records(const xhdr_target *to, char *start, char *end)
{
    if (!to->global)
        to->texts->names_binary = false;
    char *p = start;
    while (p < end) {
        size_t avail = (size_t)(end - p);
        if (!is_digit(*p)) {
            syntax_error("non digit in len");
            return false;
        }
        size_t len = 0;
        char *q = p;
        for (; q < end && is_digit(*q); q++)
            len = len > avail ? len : len * 10 + (size_t)(*q - '0');  // stops growing once too long
        if (q == end || *q != ' ') {
            syntax_error("missing ' '");
            return false;
        }
        if (len == 0 || len > avail) {
            syntax_error("bad len");
            return false;
        }
        char *last = p + len - 1;  // the newline
        char *keyword = q + 1;
        char *eq = keyword < last ? (char *)memchr(keyword, '=', (size_t)(last - keyword)) : nullptr;
        if (eq == nullptr) {
            syntax_error("missing '='");
            return false;
        }
        if (*last != '\n') {
            syntax_error("missing newline");
            return false;
        }
        *eq = '\0';
        *last = '\0';
        size_t keyword_len = (size_t)(eq - keyword);
        const xhdr_keyword_entry *row = find_xhdr_keyword(keyword, keyword_len, xhdr_keyword_table);
        if (row != nullptr)
            row->handler(to, keyword, keyword_len, eq + 1, (size_t)(last - eq - 1));
        else
            warn_unknown_keyword(keyword);
        *eq = '=';
        *last = '\n';
        p = last + 1;
    }
    return true;
}

void warn_unknown_keyword(const char *keyword)
{
    std::string_view key(keyword);
    if (unknown_keywords.count(key) != 0)
        return;
    error_code(-1, "Unknown extended header keyword '%s' ignored.\n", shown(keyword));
    if (unknown_keyword_bytes + key.size() > UNKNOWN_KEYWORDS_MAX_BYTES)
        return;
    unknown_keyword_bytes += key.size();
    unknown_keyword_texts.emplace_back(key);
    unknown_keywords.insert(unknown_keyword_texts.back());
}

void forget_unknown_keywords()
{
    decltype(unknown_keywords)().swap(unknown_keywords);
    unknown_keyword_texts.clear();
    unknown_keyword_bytes = 0;
}

bool parse_xhdr_number(const char *keyword, const char *value, size_t value_len, int64_t *result)
{
    bool negative;
    uint64_t m;
    if (!scan_decimal(value, value + value_len, &negative, &m) ||
        m > (uint64_t)INT64_MAX + (negative ? 1 : 0)) {
        bad_number(keyword, value);
        return false;
    }
    *result = negative ? (int64_t)(0 - m) : (int64_t)m;
    return true;
}

bool parse_xhdr_unsigned(const char *keyword, const char *value, size_t value_len, uint64_t max,
                         uint64_t *result)
{
    bool negative;
    uint64_t m;
    if (!scan_decimal(value, value + value_len, &negative, &m) || negative || m > max) {
        bad_number(keyword, value);
        return false;
    }
    *result = m;
    return true;
}

bool parse_xhdr_timespec(const char *keyword, const char *value, size_t value_len, int64_t *sec,
                         uint32_t *nsec)
{
    const char *end = value + value_len;
    const char *dot = (const char *)memchr(value, '.', value_len);
    const char *whole_end = dot ? dot : end;
    bool negative;
    uint64_t whole;
    bool ok = scan_decimal(value, whole_end, &negative, &whole) && whole <= (uint64_t)INT64_MAX;
    // The fraction: digits only, the first nine count.
    uint32_t ns = 0;
    int digits = 0;
    for (const char *p = dot ? dot + 1 : end; ok && p < end; p++) {
        if (!is_digit(*p))
            ok = false;
        else if (digits < 9) {
            ns = ns * 10 + (uint32_t)(*p - '0');
            digits++;
        }
    }
    if (!ok) {
        error_code(-1, "Bad timespec '%s' for '%s' in extended header.\n", shown(value), shown(keyword));
        xhdr_bad_records++;
        return false;
    }
    for (; digits < 9; digits++)
        ns *= 10;
    // The text is the exact value: "-1.5" is -2 s + 0.5 s.
    if (negative && ns != 0) {
        *sec = -(int64_t)whole - 1;
        *nsec = NSEC_PER_SEC - ns;
    } else {
        *sec = negative ? -(int64_t)whole : (int64_t)whole;
        *nsec = ns;
    }
    return true;
}

void warn_bad_utf8(const char *keyword, const char *value)
{
    error_code(-1, "Bad UTF-8 arg '%s' for '%s' in extended header.\n", shown(value), shown(keyword));
}

void refuse_name(int kind, name_refusal cause, int64_t length, bool links_only)
{
    refused_names.cause[kind] = cause;
    refused_names.length[kind] = length;
    refused_names.links_only[kind] = links_only;
}

void clear_refused_names() { refused_names = refused_name_set{}; }

name_refusal check_name_bytes(const char *text, size_t n)
{
    const char *nul = (const char *)memchr(text, '\0', n);
    if (nul == text || n == 0)
        return NAME_EMPTY;
    for (const char *p = nul; p != nullptr && p < text + n; p++)
        if (*p != '\0')
            return NAME_HOLDS_NUL;
    return NAME_TAKEN;
}

void reset_xattr_list()
{
    for (size_t i = 0; i < xhdr_xattr_count; i++) {
        free(xhdr_xattr_list[i].name);
        free(xhdr_xattr_list[i].value);
    }
    free(xhdr_xattr_list);
    xhdr_xattr_list = nullptr;
    xhdr_xattr_count = 0;
    xhdr_xattr_room = 0;
}

// ---- Global values ----

xhdr_target member_xhdr_target(file_info *info) { return {info, false, &member_texts}; }

xhdr_target global_xhdr_target() { return {&global_info, true, &global_texts}; }

void forget_keyword_state()
{
    forget_unknown_keywords();
    clear_refused_names();
    reset_xattr_list();
    xhdr_bad_records = 0;
    member_texts = xhdr_texts{};
    std::vector<char>().swap(dir_buf);
    std::vector<uint64_t>().swap(dino_buf);
    memset(global_name_buf, 0, sizeof global_name_buf);
    memset(global_lname_buf, 0, sizeof global_lname_buf);
    init_global_info();
}

void init_global_info()
{
    global_info = file_info{};
    global_name_buf[0] = global_lname_buf[0] = '\0';
    global_texts = xhdr_texts{};
    global_info.f_name = global_name_buf;
    global_info.f_lname = global_lname_buf;
    global_info.f_uname = global_texts.uname;
    global_info.f_gname = global_texts.gname;
}

namespace {

// Copies a name text into another buffer of at least NAME_LIMIT + 1 bytes.
void copy_name(char *dest, uint32_t *dest_len, const char *src)
{
    if (dest == nullptr || src == nullptr || dest == src)
        return;
    size_t n = strnlen(src, NAME_LIMIT);
    memcpy(dest, src, n);
    dest[n] = '\0';
    *dest_len = (uint32_t)n;
}

}  // namespace

void merge_global_info(file_info *info, file_info *global)
{
    uint32_t x = global->f_xflags;
    if (x & XFLAG_ATIME) {
        info->f_atime = global->f_atime;
        info->f_atime_nsec = global->f_atime_nsec;
    }
    if (x & XFLAG_CTIME) {
        info->f_ctime = global->f_ctime;
        info->f_ctime_nsec = global->f_ctime_nsec;
    }
    if (x & XFLAG_MTIME) {
        info->f_mtime = global->f_mtime;
        info->f_mtime_nsec = global->f_mtime_nsec;
    }
    if (x & XFLAG_UID)
        info->f_uid = global->f_uid;
    if (x & XFLAG_UNAME) {
        info->f_uname = global->f_uname;
        info->f_umaxlen = global->f_umaxlen;
    }
    if (x & XFLAG_GID)
        info->f_gid = global->f_gid;
    if (x & XFLAG_GNAME) {
        info->f_gname = global->f_gname;
        info->f_gmaxlen = global->f_gmaxlen;
    }
    // Names copied for keeping (a listing's saved header) stay as they are.
    bool names_kept = (info->f_flags & FI_NAMES_COPIED) != 0;
    if ((x & XFLAG_PATH) && !names_kept)
        copy_name(info->f_name, &info->f_namelen, global->f_name);
    if ((x & XFLAG_LINKPATH) && !names_kept)
        copy_name(info->f_lname, &info->f_lnamelen, global->f_lname);
    if (x & XFLAG_SIZE)
        info->f_rsize = global->f_rsize;
    if (x & XFLAG_DEVMAJOR)
        info->f_rdevmaj = global->f_rdevmaj;
    if (x & XFLAG_DEVMINOR)
        info->f_rdevmin = global->f_rdevmin;
    if (x & XFLAG_FFLAGS)
        info->f_fflags = global->f_fflags;
    if (x & XFLAG_REALSIZE)
        info->f_size = global->f_size;
    if (x & XFLAG_OFFSET)
        info->f_contoffset = global->f_contoffset;
    info->f_xflags |= x & ~(XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT | XFLAG_XATTR);
}

void apply_global_info(file_info *info)
{
    if (global_info.f_xflags != 0)
        merge_global_info(info, &global_info);
}

void drop_withdrawn_globals(file_info *info, uint32_t withdrawn)
{
    info->f_xflags &= ~withdrawn;
    if (withdrawn & XFLAG_UNAME) {
        info->f_uname = nullptr;
        info->f_umaxlen = 0;
    }
    if (withdrawn & XFLAG_GNAME) {
        info->f_gname = nullptr;
        info->f_gmaxlen = 0;
    }
}

void finish_global_header()
{
    if (global_info.f_xflags & (XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT))
        error_code(-1, "WARNING: Found global ACL data.\n");
    if (global_info.f_xflags & XFLAG_XATTR)
        error_code(-1, "WARNING: Found global XATTR data.\n");
    // Values only a member can hold are never kept globally.
    global_info.f_acl_access_text = nullptr;
    global_info.f_acl_default_text = nullptr;
    global_info.f_xattr_list = nullptr;
    global_info.f_dir = nullptr;
    global_info.f_dirlen = 0;
    global_info.f_dirinos = nullptr;
    global_info.f_dirents = 0;
}
