// cpio header layouts.
#include "engine/format/cpiohdr.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

const char CPIO_TRAILER_NAME[] = "TRAILER!!!";

const char *const cpio_field_names[CF_COUNT] = {
    "dev",  "devmajor",  "devminor",  "ino",   "mode",     "uid",      "gid",   "nlink",
    "rdev", "rdevmajor", "rdevminor", "mtime", "namesize", "filesize", "check",
};

namespace {

// Field widths: bytes for bin, digits for the others.
struct field_row {
    cpio_field_id id;
    int offset;
    int width;
};

enum layout_kind { BINARY, OCTAL, HEX };

// The layout of one header type: everything else here asks its row, found
// by its type.
struct layout {
    header_type type;
    layout_kind kind;
    const char *magic;  // the text layouts' six digits; bin: its two bytes, most significant first
    int magic_len;
    // An archive that starts with the magic is of this type: odc shares
    // cpio's magic and is read as odc only when named.
    bool recognised;
    int size;        // bytes of the header, the name not counted
    int align_mask;  // members padded to a multiple of mask + 1
    const field_row *rows;
    int nrows;
};

constexpr field_row BIN_ROWS[] = {
    {CF_DEV, 2, 2},    {CF_INO, 4, 2},   {CF_MODE, 6, 2},   {CF_UID, 8, 2},       {CF_GID, 10, 2},
    {CF_NLINK, 12, 2}, {CF_RDEV, 14, 2}, {CF_MTIME, 16, 4}, {CF_NAMESIZE, 20, 2}, {CF_FILESIZE, 22, 4},
};
constexpr field_row ODC_ROWS[] = {
    {CF_DEV, 6, 6},    {CF_INO, 12, 6},  {CF_MODE, 18, 6},   {CF_UID, 24, 6},      {CF_GID, 30, 6},
    {CF_NLINK, 36, 6}, {CF_RDEV, 42, 6}, {CF_MTIME, 48, 11}, {CF_NAMESIZE, 59, 6}, {CF_FILESIZE, 65, 11},
};
constexpr field_row ASC_ROWS[] = {
    {CF_INO, 6, 8},       {CF_MODE, 14, 8},      {CF_UID, 22, 8},       {CF_GID, 30, 8},
    {CF_NLINK, 38, 8},    {CF_MTIME, 46, 8},     {CF_FILESIZE, 54, 8},  {CF_DEVMAJOR, 62, 8},
    {CF_DEVMINOR, 70, 8}, {CF_RDEVMAJOR, 78, 8}, {CF_RDEVMINOR, 86, 8}, {CF_NAMESIZE, 94, 8},
    {CF_CHECK, 102, 8},
};

// Byte order of the last bin header read, and of the bin headers written:
// new members appended to an archive take the order of the ones there.
bool last_bin_read_low_first;
bool bin_write_low_first;
constexpr uint32_t MODE_TYPE_BITS = 0xF000;
constexpr uint32_t MODE_PERMISSION_BITS = 07777;
constexpr int RDEV_MINOR_BITS = 8;  // the packed rdev of bin and odc

constexpr int BIN_FIELDS = sizeof BIN_ROWS / sizeof *BIN_ROWS;
constexpr int ODC_FIELDS = sizeof ODC_ROWS / sizeof *ODC_ROWS;
constexpr int ASC_FIELDS = sizeof ASC_ROWS / sizeof *ASC_ROWS;

// clang-format off
constexpr layout LAYOUTS[] = {
    {.type = HT_BIN, .kind = BINARY, .magic = "\x71\xC7", .magic_len = 2, .recognised = true,
     .size = CPIO_BIN_HEADER_SIZE, .align_mask = 1, .rows = BIN_ROWS, .nrows = BIN_FIELDS},
    {.type = HT_CPIO, .kind = OCTAL, .magic = "070707", .magic_len = 6, .recognised = true,
     .size = CPIO_ODC_HEADER_SIZE, .align_mask = 0, .rows = ODC_ROWS, .nrows = ODC_FIELDS},
    {.type = HT_ODC, .kind = OCTAL, .magic = "070707", .magic_len = 6, .recognised = false,
     .size = CPIO_ODC_HEADER_SIZE, .align_mask = 0, .rows = ODC_ROWS, .nrows = ODC_FIELDS},
    {.type = HT_ASC, .kind = HEX, .magic = "070701", .magic_len = 6, .recognised = true,
     .size = CPIO_ASC_HEADER_SIZE, .align_mask = 3, .rows = ASC_ROWS, .nrows = ASC_FIELDS},
    {.type = HT_CRC, .kind = HEX, .magic = "070702", .magic_len = 6, .recognised = true,
     .size = CPIO_ASC_HEADER_SIZE, .align_mask = 3, .rows = ASC_ROWS, .nrows = ASC_FIELDS},
};
// clang-format on

// Binary layouts without a row: recognised by their magic, to be refused by name.
struct unread_layout {
    header_type type;
    unsigned char magic[2];
};
constexpr unread_layout UNREAD_LAYOUTS[] = {{HT_NBIN, {0x71, 0xC1}}, {HT_CRCBIN, {0x71, 0xC2}}};

constexpr const layout *layout_of(header_type type)
{
    int64_t absolute = absolute_header_type(type);
    for (const layout &l : LAYOUTS)
        if (l.type == absolute)
            return &l;
    return nullptr;
}
constexpr const layout &BIN_LAYOUT = *layout_of(HT_BIN);

constexpr const field_row *field_of(const layout &l, cpio_field_id id)
{
    for (int i = 0; i < l.nrows; i++)
        if (l.rows[i].id == id)
            return &l.rows[i];
    return nullptr;
}
// The check field of the crc layout.
constexpr const field_row &CHECK_FIELD = *field_of(*layout_of(HT_CRC), CF_CHECK);

// The magic of the layout at the start of header, in the byte order written.
bool magic_at(const layout &l, const unsigned char *header)
{
    return memcmp(header, l.magic, (size_t)l.magic_len) == 0;
}

// A bin magic with its two bytes exchanged: the writer put the low byte
// first, and the header's words are read so; else most significant first.
bool swapped_bin_magic_at(const unsigned char *header)
{
    return header[0] == (unsigned char)BIN_LAYOUT.magic[1] && header[1] == (unsigned char)BIN_LAYOUT.magic[0];
}

// The bin magic, in either byte order.
bool bin_magic_fits(const unsigned char *h) { return magic_at(BIN_LAYOUT, h) || swapped_bin_magic_at(h); }

bool fits(layout_kind kind, uint64_t value, int width)
{
    int bits = kind == BINARY ? 8 * width : kind == OCTAL ? 3 * width : 4 * width;
    return bits >= 64 || (value >> bits) == 0;
}

int digit_value(char c, int base)
{
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    return d < base ? d : -1;
}

bool parse_digits(const char *field, uint64_t *result, int n, int base, int bits_per_digit)
{
    uint64_t value = 0;
    for (int i = 0; i < n; i++) {
        int d = digit_value(field[i], base);
        if (d < 0)
            break;
        if (value >> (64 - bits_per_digit))
            return false;
        value = value << bits_per_digit | (uint64_t)d;
    }
    *result = value;
    return true;
}

bool format_digits(char *field, uint64_t value, int n, int bits_per_digit)
{
    if (n <= 0 || (n * bits_per_digit < 64 && value >> (n * bits_per_digit)))
        return false;
    static const char digits[] = "0123456789abcdef";
    for (int i = n - 1; i >= 0; i--) {
        field[i] = digits[value & ((1u << bits_per_digit) - 1)];
        value >>= bits_per_digit;
    }
    return true;
}

uint64_t read_big_endian(const unsigned char *p, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        value = value << 8 | p[i];
    return value;
}

void write_big_endian(unsigned char *p, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; i--, value >>= 8)
        p[i] = (unsigned char)value;
}

// A directory's link count is 1 unless the caller keeps directory link counts.
uint64_t link_count(const file_info *info, uint64_t nlink, const header_context *context)
{
    return info->f_filetype == FTYPE_DIR && !context->dir_link_counts ? 1 : nlink;
}

// The value as the member record holds it, for the message of a field that
// cannot be written.
void report_unwritable(const file_info *info, cpio_field_id bad, const cpio_fields *fields)
{
    if (!count_file_error(EC_FILETOOBIG, info->f_name))
        return;
    char value[32];
    if (bad == CF_MTIME)
        snprintf(value, sizeof value, "%lld", (long long)info->f_mtime);
    else if (bad == CF_RDEV)  // the field holds a stand-in for a device that does not pack
        snprintf(value, sizeof value, "%llu", (unsigned long long)info->f_rdev);
    else
        snprintf(value, sizeof value, "%llu", (unsigned long long)fields->v[bad]);
    error_code(-1, "'%s' %s %s out of range for current mode. Not dumped.\n", shown(info->f_name),
               cpio_field_names[bad], value);
}

header_type cpio_recognise(const unsigned char *block)
{
    if (bin_magic_fits(block))
        return cpio_binary_byte_order(block);
    for (const layout &l : LAYOUTS)
        if (l.kind != BINARY && l.recognised && magic_at(l, block))
            return l.type;
    for (const unread_layout &u : UNREAD_LAYOUTS)
        if (memcmp(block, u.magic, sizeof u.magic) == 0)
            return u.type;
    return HT_UNDEFINED;
}

}  // namespace

bool has_cpio_magic(const unsigned char *b, int64_t n)
{
    // The text magics differ in their last digit only; with the bytes
    // exchanged in pairs their first four come in another order.
    for (const layout &l : LAYOUTS) {
        if (l.kind == BINARY || n < 5)
            continue;
        const char swapped[4] = {l.magic[1], l.magic[0], l.magic[3], l.magic[2]};
        if (memcmp(b, l.magic, 5) == 0 || memcmp(b, swapped, 4) == 0)
            return true;
    }
    return n >= 2 && bin_magic_fits(b);
}

header_type cpio_binary_byte_order(const unsigned char *block)
{
    // The name follows the 26-byte header and ends in NUL at 25 + namesize;
    // every pair of bytes exchanged moves that NUL (odd offset) one byte back.
    uint64_t n =
        swapped_bin_magic_at(block) ? (uint64_t)(block[20] | block[21] << 8) : read_big_endian(block + 20, 2);
    if (n >= 2 && 25 + n < 512 && block[24 + n] == 0 && block[25 + n] != 0)
        return -HT_BIN;
    return HT_BIN;
}

bool parse_cpio_octal(const char *field, uint64_t *result, int n)
{
    return parse_digits(field, result, n, 8, 3);
}

bool parse_cpio_hex(const char *field, uint64_t *result, int n)
{
    return parse_digits(field, result, n, 16, 4);
}

bool format_cpio_hex(char *field, uint64_t value, int n) { return format_digits(field, value, n, 4); }

bool format_cpio_octal(char *field, uint64_t value, int n) { return format_digits(field, value, n, 3); }

int cpio_header_size(header_type type)
{
    const layout *l = layout_of(type);
    return l ? l->size : 0;
}

int cpio_align_mask(header_type type)
{
    const layout *l = layout_of(type);
    return l ? l->align_mask : 0;
}

bool read_cpio_fields(header_type type, const unsigned char *header, cpio_fields *fields)
{
    const layout *l = layout_of(type);
    if (l == nullptr)
        return false;
    *fields = cpio_fields{};
    unsigned char swapped[CPIO_BIN_HEADER_SIZE];
    if (l->kind == BINARY)
        last_bin_read_low_first = swapped_bin_magic_at(header);
    if (l->kind == BINARY && swapped_bin_magic_at(header)) {
        for (int i = 0; i < CPIO_BIN_HEADER_SIZE; i += 2) {
            swapped[i] = header[i + 1];
            swapped[i + 1] = header[i];
        }
        header = swapped;
    }
    for (int i = 0; i < l->nrows; i++) {
        const field_row &r = l->rows[i];
        const char *text = (const char *)header + r.offset;
        uint64_t &v = fields->v[r.id];
        if (l->kind == BINARY)
            v = read_big_endian(header + r.offset, r.width);
        else if (l->kind == OCTAL)
            parse_cpio_octal(text, &v, r.width);
        else
            parse_cpio_hex(text, &v, r.width);
    }
    return true;
}

int check_cpio_fields(const cpio_fields *fields)
{
    const uint64_t *v = fields->v;
    if (v[CF_NAMESIZE] < 1)
        return CPIO_BAD_NAMESIZE;
    uint32_t xftype = modetype_to_xftype_table[(v[CF_MODE] >> 12) & 15];
    if (xftype_class_table[xftype] == FTYPE_SYMLINK && v[CF_FILESIZE] > CPIO_MAX_LINK_TARGET)
        return CPIO_LINK_TOO_LONG;
    return CPIO_FIELDS_OK;
}

void cpio_fields_to_info(header_type type, const cpio_fields *fields, file_info *info,
                         const header_context *context)
{
    const uint64_t *v = fields->v;
    const layout *l = layout_of(type);
    bool svr4 = l != nullptr && l->kind == HEX;
    uint32_t mode = (uint32_t)v[CF_MODE];
    info->f_type = mode & MODE_TYPE_BITS;
    info->f_mode = mode & MODE_PERMISSION_BITS;
    uint32_t xftype = modetype_to_xftype_table[(mode >> 12) & 15];
    info->f_xftype = info->f_rxftype = xftype;
    info->f_filetype = xftype_class_table[xftype];
    info->f_typeflag = xftype_typeflag_table[xftype];
    info->f_ino = v[CF_INO];
    info->f_uid = v[CF_UID];
    info->f_gid = v[CF_GID];
    info->f_nlink = link_count(info, v[CF_NLINK], context);
    if (svr4) {
        info->f_dev = host_device((uint32_t)v[CF_DEVMAJOR], (uint32_t)v[CF_DEVMINOR]);
        info->f_rdevmaj = (uint32_t)v[CF_RDEVMAJOR];
        info->f_rdevmin = (uint32_t)v[CF_RDEVMINOR];
    } else {
        info->f_dev = v[CF_DEV];
        info->f_rdevmaj = (uint32_t)(v[CF_RDEV] >> RDEV_MINOR_BITS);
        info->f_rdevmin = (uint32_t)(v[CF_RDEV] & minor_mask_table[RDEV_MINOR_BITS]);
    }
    info->f_rdev = host_device(info->f_rdevmaj, info->f_rdevmin);
    info->f_mtime = info->f_atime = info->f_ctime = (int64_t)v[CF_MTIME];
    info->f_mtime_nsec = info->f_atime_nsec = info->f_ctime_nsec = 0;
    info->f_size = (int64_t)v[CF_FILESIZE];
    // Data of any member but a symbolic link (whose data is its target) is
    // data in the archive: a device or directory that carries some is still
    // walked past, so the next header is found.
    info->f_rsize = info->f_filetype == FTYPE_SYMLINK ? 0 : info->f_size;
    info->f_namelen = (uint32_t)v[CF_NAMESIZE] - 1;
}

void cpio_fields_from_info(header_type type, const file_info *info, cpio_fields *fields,
                           const header_context *context)
{
    uint64_t *v = fields->v;
    *fields = cpio_fields{};
    const layout *l = layout_of(type);
    v[CF_DEV] = info->f_dev;
    v[CF_DEVMAJOR] = host_major(info->f_dev);
    v[CF_DEVMINOR] = host_minor(info->f_dev);
    v[CF_INO] = info->f_ino;
    v[CF_MODE] = (uint64_t)(info->f_mode | info->f_type);
    v[CF_UID] = info->f_uid;
    v[CF_GID] = info->f_gid;
    v[CF_NLINK] = link_count(info, info->f_nlink, context);
    // A minor part above 8 bits does not pack: the rdev field cannot hold it.
    v[CF_RDEV] = info->f_rdevmin > minor_mask_table[RDEV_MINOR_BITS]
                     ? UINT64_MAX
                     : (uint64_t)info->f_rdevmaj << RDEV_MINOR_BITS | info->f_rdevmin;
    v[CF_RDEVMAJOR] = info->f_rdevmaj;
    v[CF_RDEVMINOR] = info->f_rdevmin;
    v[CF_MTIME] = (uint64_t)info->f_mtime;
    v[CF_NAMESIZE] = (uint64_t)info->f_namelen + 1;
    v[CF_FILESIZE] = info->f_filetype == FTYPE_SYMLINK ? info->f_lnamelen : (uint64_t)info->f_rsize;
    if (l == nullptr)
        return;
    for (int i = 0; i < l->nrows; i++) {
        const field_row &r = l->rows[i];
        if ((r.id == CF_DEV || r.id == CF_INO) && !fits(l->kind, v[r.id], r.width))
            v[r.id] = 0;
    }
}

bool write_cpio_fields(header_type type, const cpio_fields *fields, unsigned char *header, cpio_field_id *bad)
{
    const layout *l = layout_of(type);
    if (l == nullptr)
        refuse_cpio_type(type);
    for (int i = 0; i < l->nrows; i++) {
        const field_row &r = l->rows[i];
        if (!fits(l->kind, fields->v[r.id], r.width)) {
            *bad = r.id;
            return false;
        }
    }
    memcpy(header, l->magic, (size_t)l->magic_len);
    for (int i = 0; i < l->nrows; i++) {
        const field_row &r = l->rows[i];
        char *text = (char *)header + r.offset;
        uint64_t v = fields->v[r.id];
        if (l->kind == BINARY)
            write_big_endian(header + r.offset, v, r.width);
        else if (l->kind == OCTAL)
            format_cpio_octal(text, v, r.width);
        else
            format_cpio_hex(text, v, r.width);
    }
    if (l->kind == BINARY && bin_write_low_first)
        for (int i = 0; i < CPIO_BIN_HEADER_SIZE; i += 2)
            std::swap(header[i], header[i + 1]);
    return true;
}

void write_bin_as_last_read(bool on) { bin_write_low_first = on && last_bin_read_low_first; }

void forget_bin_byte_order() { last_bin_read_low_first = bin_write_low_first = false; }

int fill_cpio_header(header_type type, const file_info *info, unsigned char *header,
                     const header_context *context)
{
    if (layout_of(type) == nullptr)
        refuse_cpio_type(type);
    cpio_fields fields;
    cpio_fields_from_info(type, info, &fields, context);
    cpio_field_id bad;
    if (write_cpio_fields(type, &fields, header, &bad))
        return 0;
    report_unwritable(info, bad, &fields);
    return -1;
}

int decode_cpio_header(header_type type, const unsigned char *header, file_info *info,
                       const header_context *context)
{
    cpio_fields fields;
    if (!read_cpio_fields(type, header, &fields))
        refuse_cpio_type(type);
    int bad = check_cpio_fields(&fields);
    if (bad == CPIO_FIELDS_OK)
        cpio_fields_to_info(type, &fields, info, context);
    return bad;
}

void set_cpio_check(unsigned char *header, uint32_t sum)
{
    format_cpio_hex((char *)header + CHECK_FIELD.offset, sum, CHECK_FIELD.width);
}

int build_cpio_trailer(header_type type, unsigned char *out, int room)
{
    const layout *l = layout_of(type);
    if (l == nullptr)
        refuse_cpio_type(type);
    int size = l->size;
    cpio_fields fields{};
    fields.v[CF_NLINK] = 1;
    fields.v[CF_NAMESIZE] = CPIO_TRAILER_NAMELEN + 1;
    int total = size + (int)CPIO_TRAILER_NAMELEN + 1;
    total += (-total) & l->align_mask;
    if (total > room)
        fatal_code(-1, "%s: no room for the trailer.\n", "build_cpio_trailer");
    memset(out, 0, (size_t)total);
    cpio_field_id bad;
    write_cpio_fields(type, &fields, out, &bad);
    memcpy(out + size, CPIO_TRAILER_NAME, CPIO_TRAILER_NAMELEN);
    return total;
}

void refuse_cpio_type(header_type type)
{
    error_code(-1, "Found CPIO type %ld/%d ", (long)type, (int)absolute_header_type(type));
    print_archive_type(stderr, type);
    fatal_code(-1, "Can't handle this cpio archive type (yet).\n");
}

// ---- The rows ----

namespace {

// The text layouts have a digit of their base in every byte of their
// fields: another byte is said once for its field (the value read stops
// before it). The binary layout has no bytes that are not a number.
void check_digit_fields(header_type type, const unsigned char *header, const header_context *context)
{
    const layout *l = layout_of(type);
    if (l == nullptr || l->kind == BINARY || context->bad_digits == nullptr)
        return;
    int base = l->kind == OCTAL ? 8 : 16;
    for (int i = 0; i < l->nrows; i++) {
        const field_row &r = l->rows[i];
        const char *text = (const char *)header + r.offset;
        for (int k = 0; k < r.width; k++) {
            if (digit_value(text[k], base) < 0) {
                context->bad_digits(cpio_field_names[r.id], text, r.width);
                break;
            }
        }
    }
}

// The slots of a row serve the one header type of their row.
template <header_type TYPE>
int cpio_decode(unsigned char *header, file_info *info, const header_context *context)
{
    check_digit_fields(TYPE, header, context);
    return decode_cpio_header(TYPE, header, info, context);
}

template <header_type TYPE>
bool cpio_encode(file_info *info, unsigned char *header, const header_context *context)
{
    return fill_cpio_header(TYPE, info, header, context) == 0;
}

template <header_type TYPE>
int cpio_trailer(unsigned char *out, int room)
{
    return build_cpio_trailer(TYPE, out, room);
}

// The row of the types without a layout (nbin, crcbin, numbers no row
// names): no run reads its headers (it has no magic test) or writes them.
// It cannot tell which of those types is in use, so it refuses unnamed.
[[noreturn]] void refuse_unknown_layout() { fatal_code(-1, "Can't handle this cpio archive type (yet).\n"); }

int unknown_decode(unsigned char *, file_info *, const header_context *) { refuse_unknown_layout(); }
bool unknown_encode(file_info *, unsigned char *, const header_context *) { refuse_unknown_layout(); }
int unknown_trailer(unsigned char *, int) { refuse_unknown_layout(); }

template <header_type TYPE>
bool has_magic(const unsigned char *h)
{
    return magic_at(*layout_of(TYPE), h);
}
// odc is read only when named on the command line: its magic is not tested.
bool any_magic(const unsigned char *) { return true; }

constexpr int CPIO_FLAGS = LF_NAMES_AFTER_HEADER | LF_BYTE_STREAM | LF_LINK_COUNTS;
// asc and crc archive every name of a linked file with its data.
constexpr int SVR4_FLAGS = CPIO_FLAGS | LF_NO_HARD_LINKS;

}  // namespace

// clang-format off
const format_routines bin_routines = {
    .layout = "bin", .flags = CPIO_FLAGS | LF_BINARY_MAGIC,
    .recognise = cpio_recognise, .magic_fits = bin_magic_fits,
    .decode = cpio_decode<HT_BIN>, .encode = cpio_encode<HT_BIN>, .trailer = cpio_trailer<HT_BIN>,
    .header_size = layout_of(HT_BIN)->size, .align_mask = layout_of(HT_BIN)->align_mask,
};
const format_routines cpio_routines = {
    .layout = "cpio", .flags = CPIO_FLAGS,
    .recognise = cpio_recognise, .magic_fits = has_magic<HT_CPIO>,
    .decode = cpio_decode<HT_CPIO>, .encode = cpio_encode<HT_CPIO>, .trailer = cpio_trailer<HT_CPIO>,
    .header_size = layout_of(HT_CPIO)->size, .align_mask = layout_of(HT_CPIO)->align_mask,
};
const format_routines odc_routines = {
    .layout = "odc", .flags = CPIO_FLAGS,
    .recognise = cpio_recognise, .magic_fits = any_magic,
    .decode = cpio_decode<HT_ODC>, .encode = cpio_encode<HT_ODC>, .trailer = cpio_trailer<HT_ODC>,
    .header_size = layout_of(HT_ODC)->size, .align_mask = layout_of(HT_ODC)->align_mask,
};
const format_routines asc_routines = {
    .layout = "asc", .flags = SVR4_FLAGS,
    .recognise = cpio_recognise, .magic_fits = has_magic<HT_ASC>,
    .decode = cpio_decode<HT_ASC>, .encode = cpio_encode<HT_ASC>, .trailer = cpio_trailer<HT_ASC>,
    .header_size = layout_of(HT_ASC)->size, .align_mask = layout_of(HT_ASC)->align_mask,
};
const format_routines crc_routines = {
    .layout = "crc", .flags = SVR4_FLAGS | LF_DATA_SUM,
    .recognise = cpio_recognise, .magic_fits = has_magic<HT_CRC>,
    .decode = cpio_decode<HT_CRC>, .encode = cpio_encode<HT_CRC>, .trailer = cpio_trailer<HT_CRC>,
    .header_size = layout_of(HT_CRC)->size, .align_mask = layout_of(HT_CRC)->align_mask,
};
// nbin and crcbin: their headers are refused when read (no magic test),
// their conversions end the run. Their header size is the old tar one,
// whose properties they get.
const format_routines unknown_cpio_routines = {
    .layout = "unknown cpio", .flags = LF_BINARY_MAGIC, .recognise = cpio_recognise,
    .decode = unknown_decode, .encode = unknown_encode, .trailer = unknown_trailer,
};
// clang-format on
