// Header type table, format properties and the type lookups.
#include "engine/format/props.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/state/diffbits.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"

const header_type_row header_type_table[] = {
    {"UNDEFINED", "Undefined archive", HT_UNDEFINED | HT_HIDDEN},
    {"unknown tar", "Unknown tar format", HT_UNKNOWN_TAR | HT_HIDDEN},
    {"tar", "Old tar format", HT_TAR},
    {"vesk", "Old vesk format from 1985", HT_VESK},
    {"welmot", "GNU tar format 1989 (violates POSIX)", HT_GNU},
    {"ustar", "Standard POSIX.1-1988 tar format", HT_USTAR},
    {"xvesk", "Extended standard tar (vesk 1994)", HT_XVESK},
    {"xustar", "'xvesk' format without tar signature", HT_XUSTAR},
    {"exustar", "'xustar' format - always x-header", HT_EXUSTAR},
    {"pax", "Extended POSIX.1-2001 standard tar", HT_PAX},
    {"pelkis", "Sun's extended pre-POSIX.1-2001", HT_SUN},
    {"bar", "SunOS 4.x bar format", HT_BAR | HT_HIDDEN},
    {"bin", "cpio UNIX V7 binary format", HT_BIN},
    {"cpio", "cpio POSIX.1-1988 format", HT_CPIO},
    {"odc", "cpio POSIX.1-1988 with SYSv compat", HT_ODC},
    {"nbin", "CPIO NBIN", HT_NBIN | HT_HIDDEN},
    {"crcbin", "CPIO CRCBIN", HT_CRCBIN | HT_HIDDEN},
    {"asc", "SYSvr4 cpio ascii expanded device #", HT_ASC},
    {"crc", "'asc' format + CRC", HT_CRC},
    {nullptr, nullptr, 0},
};

format_properties active_properties;

namespace {

// One row of properties; sets are lists of xftype codes ended by 0.
struct prop_row {
    header_type first_type, last_type;  // the types the row is for
    uint64_t maxsize;
    int header_size;
    int flags;
    int xhdflags;
    int xhmask;
    char fillc;
    char xhdr_typeflag;
    char align_mask;
    int diffmask;
    int nflags;
    int maxnamelen, maxlnamelen, maxsname, maxslname, maxprefix;
    int sparse_in_hdr;
    unsigned char filetypes[20];
    const char *valid_typeflags;
    const char *preparing_typeflags;
    const format_routines *routines;
};

constexpr uint64_t MAX_33_BITS = 0x1FFFFFFFFull;
constexpr int DIFF_NOT_HELD = DIFF_SPARSE | DIFF_ATIME | DIFF_CTIME;

// Flag sets shared by several rows.
constexpr int VESK_FLAGS = PF_VESK_FAMILY | PF_VOLUME_LABEL | PF_SPARSE;
constexpr int XVESK_FLAGS = VESK_FLAGS | PF_OWN_LOCAL_TYPES | PF_USTAR_FAMILY | PF_MULTIVOL;
constexpr int XUSTAR_FLAGS = XVESK_FLAGS | PF_XHEADERS | PF_VOLINFO_XHEADER;
constexpr int VESK_NAMES = PNF_PREFIX_SPLIT | PNF_PREFIX_OWN_FIELDS | PNF_LONG_NAMES;
constexpr int PAX_NAMES = PNF_PREFIX_SPLIT | PNF_LONG_NAMES;
// Extended-header record sets: the times; the twelve low bits of the standard
// keywords; what Sun's layout may carry; every bit.
constexpr int XH_TIMES = XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME;
constexpr int XH_STANDARD = 0xFFF;
constexpr int XH_SUN = XFLAG_MTIME | XFLAG_UID | XFLAG_UNAME | XFLAG_GID | XFLAG_GNAME | XFLAG_PATH |
                       XFLAG_LINKPATH | XFLAG_SIZE | XFLAG_DEVMAJOR | XFLAG_DEVMINOR;
constexpr int XH_EVERY = (int)0xFFFFFFFF;

// Names that extended headers, long-name members or cpio's name and link data
// carry: the host's bound.
constexpr int LONG = (int)MAX_NAME_BYTES;

#define SET_1_TO_5 1, 2, 3, 4, 5
#define SET_1_TO_8 1, 2, 3, 4, 5, 6, 7, 8

const char XVESK_TYPES[] = "01234567gxIKLMSV";

// clang-format off
const prop_row prop_rows[] = {
    {HT_UNDEFINED, HT_TAR,  // old tar
     MAX_33_BITS, 512, 0, 0, 0, ' ', 'x', 0, DIFF_NOT_HELD, PNF_EOF_FIRST_BYTE, 99, 99, 99, 99, 0, 0,
     {SET_1_TO_5}, "01234567", "", &old_tar_routines},
    {HT_VESK, HT_VESK,  // vesk
     0, 512, VESK_FLAGS | PF_OWN_LOCAL_TYPES, 0, 0, ' ', 'x', 0, 0, VESK_NAMES, LONG, LONG, 100, 100, 155, 0,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 27}, XVESK_TYPES, "gxKL", &vesk_routines},
    {HT_GNU, HT_GNU,  // GNU
     0, 512, VESK_FLAGS | PF_GNU_SPARSE | PF_GNU_LOCAL_TYPES, 0, 0, ' ', 'x', 0, 0, PNF_LONG_NAMES, LONG,
     LONG, 99, 99, 0, 4, {SET_1_TO_8, 25}, "01234567DKLMNSV", "KL", &gnu_routines},
    {HT_USTAR, HT_USTAR,  // ustar
     MAX_33_BITS, 512, PF_USTAR_FAMILY, 0, 0, '0', 'x', 0, DIFF_NOT_HELD, PNF_PREFIX_SPLIT, 256, 100, 100,
     100, 155, 0, {SET_1_TO_8}, "01234567gx", "gx", &ustar_routines},
    {HT_PAX, HT_PAX,  // pax
     0, 512, PF_USTAR_FAMILY | PF_XHEADERS, 0, XH_STANDARD, '0', 'x', 0, 0, PAX_NAMES, LONG, LONG, 100, 100,
     155, 0, {SET_1_TO_8}, "01234567gx", "gx", &pax_routines},
    {HT_SUN, HT_SUN,  // Sun
     0, 512, PF_USTAR_FAMILY | PF_XHEADERS | PF_VOLINFO_XHEADER, XFLAG_MTIME, XH_SUN, '0', 'X', 0,
     DIFF_NOT_HELD, PAX_NAMES, LONG, LONG, 100, 100, 155, 0, {SET_1_TO_8}, "01234567gxX", "gxX",
     &pax_routines},
    {HT_XVESK, HT_XVESK,  // xvesk
     0, 512, XVESK_FLAGS, 0, 0, '0', 'x', 0, 0, VESK_NAMES, LONG, LONG, 100, 100, 130, 0,
     {SET_1_TO_8, 25, 27}, XVESK_TYPES, "gxKL", &xvesk_routines},
    {HT_XUSTAR, HT_XUSTAR,  // xustar
     0, 512, XUSTAR_FLAGS, 0, XH_EVERY, '0', 'x', 0, 0, VESK_NAMES, LONG, LONG, 100, 100, 130, 0,
     {SET_1_TO_8, 25, 27}, XVESK_TYPES, "gxKL", &xustar_routines},
    {HT_EXUSTAR, HT_EXUSTAR,  // exustar (the dump-mode set is chosen in setprops)
     0, 512, XUSTAR_FLAGS, XH_TIMES, XH_EVERY, '0', 'x', 0, 0, VESK_NAMES, LONG, LONG, 100, 100, 130, 0,
     {SET_1_TO_8, 25, 27}, XVESK_TYPES, "gxKL", &xustar_routines},
    {HT_BIN, HT_BIN,  // bin
     0x7FFFFFFE, 26, PF_CPIO, 0, 0, '0', 'x', 1, DIFF_NOT_HELD, PNF_LONG_NAMES, 256, LONG, 99, 99, 0, 0,
     {SET_1_TO_8}, "", "", &bin_routines},
    {HT_CPIO, HT_CPIO,  // cpio
     MAX_33_BITS, 76, PF_CPIO, 0, 0, '0', 'x', 0, DIFF_NOT_HELD, PNF_LONG_NAMES, LONG, LONG, 99, 99, 0, 0,
     {SET_1_TO_8, 9}, "", "", &cpio_routines},
    {HT_ODC, HT_ODC,  // odc
     MAX_33_BITS, 76, PF_CPIO, 0, 0, '0', 'x', 0, DIFF_NOT_HELD, PNF_LONG_NAMES, 255, LONG, 99, 99, 0, 0,
     {SET_1_TO_8}, "", "", &odc_routines},
    {HT_ASC, HT_ASC,  // asc
     0x7FFFFFFE, 110, PF_CPIO, 0, 0, '0', 'x', 3, DIFF_NOT_HELD, PNF_LONG_NAMES, LONG, LONG, 99, 99, 0, 0,
     {SET_1_TO_8}, "", "", &asc_routines},
    {HT_CRC, HT_CRC,  // crc
     0x7FFFFFFE, 110, PF_CPIO, 0, 0, '0', 'x', 3, DIFF_NOT_HELD, PNF_LONG_NAMES, LONG, LONG, 99, 99, 0, 0,
     {SET_1_TO_8}, "", "", &crc_routines},
};
// clang-format on

const unsigned char EXUSTAR_DUMP_SET[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 25, 27, 0};

// The row of a type's absolute value; null for types without properties of
// their own.
const prop_row *prop_row_of(int64_t type)
{
    for (const prop_row &row : prop_rows)
        if (type >= row.first_type && type <= row.last_type)
            return &row;
    return nullptr;
}

void fill_filetype_set(const unsigned char *codes)
{
    for (; *codes; codes++)
        active_properties.pr_filetype_set[*codes] = 1;
}

}  // namespace

void mark_typeflags(const char *typeflags, unsigned char bit)
{
    for (const char *p = typeflags; *p; p++)
        active_properties.pr_typeflag_class[(unsigned char)*p] |= bit;
    if (bit & TFC_VALID)
        active_properties.pr_typeflag_class[0] |= TFC_VALID;
}

bool gnu_layout() { return (active_properties.pr_flags & PF_GNU_SPARSE) != 0; }

void setprops(header_type type)
{
    int64_t absolute = absolute_header_type(type);
    const prop_row *found = prop_row_of(absolute);
    const format_routines *routines = nullptr;
    if (found == nullptr) {
        error_code(-1, "setprops: unexpected header type %d\n", type);
        // The old tar properties (the first row); a type of the cpio family
        // (above bar) keeps a layout whose headers are never read.
        found = &prop_rows[0];
        routines = absolute > HT_BAR ? &unknown_cpio_routines : &old_tar_routines;
    }
    const prop_row &row = *found;
    format_properties &p = active_properties;
    p = format_properties{};
    p.pr_maxsize = row.maxsize;
    p.pr_header_size = row.header_size;
    p.pr_flags = row.flags;
    p.pr_xhdflags = row.xhdflags;
    p.pr_xhmask = row.xhmask;
    p.pr_fillc = row.fillc;
    p.pr_xhdr_typeflag = row.xhdr_typeflag;
    p.pr_align_mask = row.align_mask;
    p.pr_diffmask = row.diffmask;
    p.pr_nflags = row.nflags;
    p.pr_maxnamelen = row.maxnamelen;
    p.pr_maxlnamelen = row.maxlnamelen;
    p.pr_maxsname = row.maxsname;
    p.pr_maxslname = row.maxslname;
    p.pr_maxprefix = row.maxprefix;
    p.pr_sparse_in_hdr = row.sparse_in_hdr;
    p.pr_routines = routines != nullptr ? routines : row.routines;
    if (row.first_type == HT_EXUSTAR && opt_dump_mode)
        fill_filetype_set(EXUSTAR_DUMP_SET);
    else
        fill_filetype_set(row.filetypes);
    // cpio formats have no typeflags, not even the NUL one
    if (*row.valid_typeflags)
        mark_typeflags(row.valid_typeflags, TFC_VALID);
    mark_typeflags(row.preparing_typeflags, TFC_PREPARES);
    if (opt_debug)
        dump_properties();
}

void dump_properties()
{
    const format_properties &p = active_properties;
    print_stderr("hdrtype:          %d\n", hdrtype);
    if (p.pr_maxsize)
        print_stderr("pr_maxsize:       %llu\n", (unsigned long long)p.pr_maxsize);
    else
        print_stderr("pr_maxsize:       unlimited\n");
    print_stderr("pr_flags:         0x%X\n", p.pr_flags);
    print_stderr("pr_xhdflags:      0x%X\n", p.pr_xhdflags);
    print_stderr("pr_xhmask:        0x%X\n", p.pr_xhmask);
    print_stderr("pr_fillc:         '%c'\n", p.pr_fillc);
    print_stderr("pr_diffmask:      ");
    const char *separator = "";
    for (int i = 0; i < 32; i++) {
        uint32_t bit = (uint32_t)1 << i;
        const char *name = diff_bit_name(bit);
        if ((p.pr_diffmask & bit) && name) {
            print_stderr("%s%s", separator, name);
            separator = ",";
        }
    }
    print_stderr("\n");
    print_stderr("pr_nflags:        0x%X\n", p.pr_nflags);
    print_stderr("pr_maxnamelen:    %d\n", p.pr_maxnamelen);
    print_stderr("pr_maxlnamelen:   %d\n", p.pr_maxlnamelen);
    print_stderr("pr_maxsname:      %d\n", p.pr_maxsname);
    print_stderr("pr_maxslname:     %d\n", p.pr_maxslname);
    print_stderr("pr_maxprefix:     %d\n", p.pr_maxprefix);
    print_stderr("pr_sparse_in_hdr: %d\n", p.pr_sparse_in_hdr);
}

const char *header_type_name(header_type type)
{
    int64_t absolute = absolute_header_type(type);
    for (const header_type_row *row = header_type_table; row->name; row++)
        if ((row->value & 0xFF) == absolute)
            return row->name;
    return header_type_table[0].name;
}

uint64_t layout_max_size(header_type type)
{
    const prop_row *row = prop_row_of(absolute_header_type(type));
    return row ? row->maxsize : 0;
}

header_type header_type_by_name(const char *name)
{
    if (!name)
        return -1;
    for (const header_type_row *row = header_type_table; row->name; row++)
        if (!(row->value & HT_HIDDEN) && strcmp(row->name, name) == 0)
            return row->value & 0xFF;
    return -1;
}

void list_header_types()
{
    for (const header_type_row *row = header_type_table; row->name; row++)
        if (!(row->value & HT_HIDDEN))
            print_stderr("\t%s\t%s\n", row->name, row->description);
}

void print_archive_type(FILE *stream, header_type type)
{
    int64_t absolute = absolute_header_type(type);
    if (absolute > HT_MAX)
        absolute = HT_UNDEFINED;
    print_to_stream(stream, "%s%s archive.\n", type < 0 ? "swapped " : "",
                    header_type_name((header_type)absolute));
}
