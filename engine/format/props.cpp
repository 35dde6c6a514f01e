// Header type table, format properties and the type lookups.
#include "engine/format/props.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/state/diffbits.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"

// Each row pairs a name and a description with a value whose low byte is the header type.
// HT_HIDDEN rows are still found by header_type_name but skipped by header_type_by_name and
// list_header_types. The row with a null name ends every walk, and the first row is
// header_type_name's fallback.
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

// Holds the properties of the current header type. setprops overwrites it whole and
// forget_properties zeroes it. Its type sets are filled only by setprops and mark_typeflags.
format_properties active_properties;

namespace {

// One row of properties: the record of its header types as setprops gives
// it, but for the sets, which it fills from the lists of the row.
struct prop_row {
    // An inclusive range of types. prop_row_of returns the first row whose range holds the type,
    // so the first row serves every type from HT_UNDEFINED to HT_TAR.
    header_type first_type, last_type;  // the types the row is for
    format_properties props;
    // Holds up to 19 codes and the 0 that ends them. A shorter list in an initialiser leaves the
    // remaining bytes 0, which also ends it.
    unsigned char filetypes[20];  // xftype codes ended by 0
    // setprops marks the valid list TFC_VALID and the preparing list TFC_PREPARES. An empty valid
    // list, as in the cpio rows, leaves even the NUL typeflag unmarked.
    const char *valid_typeflags;
    const char *preparing_typeflags;
};

// The largest 33-bit value, 8589934591: the size limit of the old tar, ustar, cpio and odc rows.
constexpr uint64_t MAX_33_BITS = 0x1FFFFFFFFull;
// The size limit, 2147483646, of the bin, asc and crc rows.
constexpr uint64_t MAX_31_BITS = 0x7FFFFFFE;
// Given as pr_diffmask to the old tar, ustar, HT_SUN and cpio-family rows; dump_properties prints
// these three bits by name.
constexpr int DIFF_NOT_HELD = DIFF_SPARSE | DIFF_ATIME | DIFF_CTIME;

// Flag sets shared by several rows.
constexpr int VESK_FLAGS = PF_VESK_FAMILY | PF_VOLUME_LABEL | PF_SPARSE;
// Each set builds on the one before. xvesk adds the ustar family, own local types and multivolume
// to the vesk set, and xustar adds extended headers and a volume-info extended header.
constexpr int XVESK_FLAGS = VESK_FLAGS | PF_OWN_LOCAL_TYPES | PF_USTAR_FAMILY | PF_MULTIVOL;
constexpr int XUSTAR_FLAGS = XVESK_FLAGS | PF_XHEADERS | PF_VOLINFO_XHEADER;
// The pax name flags differ from the vesk ones only by lacking PNF_PREFIX_OWN_FIELDS.
constexpr int VESK_NAMES = PNF_PREFIX_SPLIT | PNF_PREFIX_OWN_FIELDS | PNF_LONG_NAMES;
constexpr int PAX_NAMES = PNF_PREFIX_SPLIT | PNF_LONG_NAMES;
// Extended-header record sets: the times; the twelve low bits of the standard
// keywords; what Sun's layout may carry; every bit.
constexpr int XH_TIMES = XFLAG_ATIME | XFLAG_CTIME | XFLAG_MTIME;
// Covers bits 0x1 to 0x800, which among the XFLAG values is atime through size. XFLAG_DEVMAJOR
// (0x1000) and every bit above it lie outside: device numbers, ACLs, file flags, real size, offset
// and xattrs.
constexpr int XH_STANDARD = 0xFFF;
// Of the three times it holds only the modification time, but it adds the device numbers that
// XH_STANDARD leaves out.
constexpr int XH_SUN = XFLAG_MTIME | XFLAG_UID | XFLAG_UNAME | XFLAG_GID | XFLAG_GNAME | XFLAG_PATH |
                       XFLAG_LINKPATH | XFLAG_SIZE | XFLAG_DEVMAJOR | XFLAG_DEVMINOR;
// All 32 bits set; as an int this is -1.
constexpr int XH_EVERY = (int)0xFFFFFFFF;

// Names that extended headers, long-name members or cpio's name and link data
// carry: the host's bound.
constexpr int LONG = (int)MAX_NAME_BYTES;

// These expand into the head of a filetypes list, as in {SET_1_TO_8, 25, 27}.
#define SET_1_TO_5 1, 2, 3, 4, 5
#define SET_1_TO_8 1, 2, 3, 4, 5, 6, 7, 8

// The valid typeflags shared by the vesk, xvesk, xustar and exustar rows.
const char XVESK_TYPES[] = "01234567gxIKLMSV";

// A field left out of a row is 0: no such flags, no limit of that kind.
// clang-format off
const prop_row prop_rows[] = {
    {.first_type = HT_UNDEFINED, .last_type = HT_TAR,  // old tar
     .props = {.pr_maxsize = MAX_33_BITS, .pr_fillc = ' ', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_maxnamelen = 99,
               .pr_maxlnamelen = 99, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &old_tar_routines},
     .filetypes = {SET_1_TO_5}, .valid_typeflags = "01234567", .preparing_typeflags = ""},
    {.first_type = HT_VESK, .last_type = HT_VESK,
     .props = {.pr_flags = VESK_FLAGS | PF_OWN_LOCAL_TYPES, .pr_fillc = ' ',
               .pr_xhdr_typeflag = 'x', .pr_nflags = VESK_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 155,
               .pr_routines = &vesk_routines},
     .filetypes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 27},
     .valid_typeflags = XVESK_TYPES, .preparing_typeflags = "gxKL"},
    {.first_type = HT_GNU, .last_type = HT_GNU,
     .props = {.pr_flags = VESK_FLAGS | PF_GNU_SPARSE | PF_GNU_LOCAL_TYPES,
               .pr_fillc = ' ', .pr_xhdr_typeflag = 'x', .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_sparse_in_hdr = 4,
               .pr_routines = &gnu_routines},
     .filetypes = {SET_1_TO_8, 25}, .valid_typeflags = "01234567DKLMNSV", .preparing_typeflags = "KL"},
    {.first_type = HT_USTAR, .last_type = HT_USTAR,
     .props = {.pr_maxsize = MAX_33_BITS, .pr_flags = PF_USTAR_FAMILY, .pr_fillc = '0',
               .pr_xhdr_typeflag = 'x', .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_PREFIX_SPLIT,
               .pr_maxnamelen = 256, .pr_maxlnamelen = 100, .pr_maxsname = 100, .pr_maxslname = 100,
               .pr_maxprefix = 155, .pr_routines = &ustar_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "01234567gx", .preparing_typeflags = "gx"},
    {.first_type = HT_PAX, .last_type = HT_PAX,
     .props = {.pr_flags = PF_USTAR_FAMILY | PF_XHEADERS, .pr_xhmask = XH_STANDARD,
               .pr_fillc = '0', .pr_xhdr_typeflag = 'x', .pr_nflags = PAX_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 155,
               .pr_routines = &pax_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "01234567gx", .preparing_typeflags = "gx"},
    {.first_type = HT_SUN, .last_type = HT_SUN,
     .props = {.pr_flags = PF_USTAR_FAMILY | PF_XHEADERS | PF_VOLINFO_XHEADER,
               .pr_xhdflags = XFLAG_MTIME, .pr_xhmask = XH_SUN, .pr_fillc = '0', .pr_xhdr_typeflag = 'X',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PAX_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 155,
               .pr_routines = &pax_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "01234567gxX", .preparing_typeflags = "gxX"},
    {.first_type = HT_XVESK, .last_type = HT_XVESK,
     .props = {.pr_flags = XVESK_FLAGS, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_nflags = VESK_NAMES, .pr_maxnamelen = LONG, .pr_maxlnamelen = LONG, .pr_maxsname = 100,
               .pr_maxslname = 100, .pr_maxprefix = 130, .pr_routines = &xvesk_routines},
     .filetypes = {SET_1_TO_8, 25, 27}, .valid_typeflags = XVESK_TYPES, .preparing_typeflags = "gxKL"},
    {.first_type = HT_XUSTAR, .last_type = HT_XUSTAR,
     .props = {.pr_flags = XUSTAR_FLAGS, .pr_xhmask = XH_EVERY, .pr_fillc = '0',
               .pr_xhdr_typeflag = 'x', .pr_nflags = VESK_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 130,
               .pr_routines = &xustar_routines},
     .filetypes = {SET_1_TO_8, 25, 27}, .valid_typeflags = XVESK_TYPES, .preparing_typeflags = "gxKL"},
    // The dump-mode set of file types is chosen in setprops.
    {.first_type = HT_EXUSTAR, .last_type = HT_EXUSTAR,
     .props = {.pr_flags = XUSTAR_FLAGS, .pr_xhdflags = XH_TIMES,
               .pr_xhmask = XH_EVERY, .pr_fillc = '0', .pr_xhdr_typeflag = 'x', .pr_nflags = VESK_NAMES,
               .pr_maxnamelen = LONG, .pr_maxlnamelen = LONG, .pr_maxsname = 100, .pr_maxslname = 100,
               .pr_maxprefix = 130, .pr_routines = &xustar_routines},
     .filetypes = {SET_1_TO_8, 25, 27}, .valid_typeflags = XVESK_TYPES, .preparing_typeflags = "gxKL"},
    // The cpio rows: no typeflags.
    {.first_type = HT_BIN, .last_type = HT_BIN,
     .props = {.pr_maxsize = MAX_31_BITS, .pr_flags = PF_CPIO, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = 256,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &bin_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "", .preparing_typeflags = ""},
    {.first_type = HT_CPIO, .last_type = HT_CPIO,
     .props = {.pr_maxsize = MAX_33_BITS, .pr_flags = PF_CPIO, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &cpio_routines},
     .filetypes = {SET_1_TO_8, 9}, .valid_typeflags = "", .preparing_typeflags = ""},
    {.first_type = HT_ODC, .last_type = HT_ODC,
     .props = {.pr_maxsize = MAX_33_BITS, .pr_flags = PF_CPIO, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = 255,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &odc_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "", .preparing_typeflags = ""},
    {.first_type = HT_ASC, .last_type = HT_ASC,
     .props = {.pr_maxsize = MAX_31_BITS, .pr_flags = PF_CPIO, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &asc_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "", .preparing_typeflags = ""},
    {.first_type = HT_CRC, .last_type = HT_CRC,
     .props = {.pr_maxsize = MAX_31_BITS, .pr_flags = PF_CPIO, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
               .pr_diffmask = DIFF_NOT_HELD, .pr_nflags = PNF_LONG_NAMES, .pr_maxnamelen = LONG,
               .pr_maxlnamelen = LONG, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &crc_routines},
     .filetypes = {SET_1_TO_8}, .valid_typeflags = "", .preparing_typeflags = ""},
};
// clang-format on

const unsigned char EXUSTAR_DUMP_SET[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 25, 27, 0};

// The row of a type's absolute value; null for types without properties of
// their own.
const prop_row *prop_row_of(int64_t type)
{
    // Rows are searched in order, and the first whose range holds the type wins.
    for (const prop_row &row : prop_rows)
        if (type >= row.first_type && type <= row.last_type)
            return &row;
    // No row holds the type. setprops then reports it and takes the HT_TAR row, and
    // layout_max_size gives 0.
    return nullptr;
}

// Sets pr_filetype_set[code] to 1 for each code up to the ending 0. It never clears an entry, so
// it relies on setprops having just overwritten the whole record.
void fill_filetype_set(const unsigned char *codes)
{
    for (; *codes; codes++)
        active_properties.pr_filetype_set[*codes] = 1;
}

}  // namespace

// ORs bit into the class byte of each listed typeflag. Marking with TFC_VALID also marks byte 0,
// the NUL typeflag: "01234567gx" marks eleven entries, its ten characters and NUL.
void mark_typeflags(const char *typeflags, unsigned char bit)
{
    for (const char *p = typeflags; *p; p++)
        active_properties.pr_typeflag_class[(unsigned char)*p] |= bit;
    if (bit & TFC_VALID)
        active_properties.pr_typeflag_class[0] |= TFC_VALID;
}

// Of the rows here, only HT_GNU carries PF_GNU_SPARSE.
bool gnu_layout() { return (active_properties.pr_flags & PF_GNU_SPARSE) != 0; }

// Value-initialisation zeroes every field, including the type sets and pr_routines.
void forget_properties() { active_properties = format_properties{}; }

void setprops(header_type type)
{
    // The sign of a type is dropped before the lookup, so a negative (swapped) type gets the row
    // of its absolute value.
    const prop_row *found = prop_row_of(absolute_header_type(type));
    bool own_row = found != nullptr;
    // A type with no row is reported and given the HT_TAR row, so p.pr_routines is set in either
    // case before its sizes are read.
    if (!own_row) {
        error_code(-1, "setprops: unexpected header type %d\n", type);
        found = prop_row_of(HT_TAR);
    }
    const prop_row &row = *found;
    format_properties &p = active_properties;
    // Copying the row's record replaces every field. Because rows leave the type sets 0, this also
    // empties the sets of an earlier call, so the fills below must come after it.
    p = row.props;
    // A type of the cpio family without a row of its own has the old tar
    // properties but keeps a layout whose headers are never read.
    if (!own_row && is_cpio_type(type))
        p.pr_routines = &unknown_cpio_routines;
    // The layout's own sizes.
    p.pr_header_size = p.pr_routines->header_size;
    // The alignment mask is narrowed to the char that the record holds.
    p.pr_align_mask = (char)p.pr_routines->align_mask;
    // In dump mode, exustar takes its file-type set from EXUSTAR_DUMP_SET instead of the row's
    // list.
    if (row.first_type == HT_EXUSTAR && opt_dump_mode)
        fill_filetype_set(EXUSTAR_DUMP_SET);
    else
        fill_filetype_set(row.filetypes);
    // cpio formats have no typeflags, not even the NUL one
    if (*row.valid_typeflags)
        mark_typeflags(row.valid_typeflags, TFC_VALID);
    // An empty preparing list, as in the cpio rows, marks nothing.
    mark_typeflags(row.preparing_typeflags, TFC_PREPARES);
    // With opt_debug set, the properties just chosen are printed at once.
    if (opt_debug)
        dump_properties();
}

void dump_properties()
{
    const format_properties &p = active_properties;
    print_stderr("hdrtype:          %d\n", hdrtype);
    // A pr_maxsize of 0, as in every row that omits it, means no limit.
    if (p.pr_maxsize)
        print_stderr("pr_maxsize:       %llu\n", (unsigned long long)p.pr_maxsize);
    else
        print_stderr("pr_maxsize:       unlimited\n");
    print_stderr("pr_flags:         0x%X\n", p.pr_flags);
    print_stderr("pr_xhdflags:      0x%X\n", p.pr_xhdflags);
    print_stderr("pr_xhmask:        0x%X\n", p.pr_xhmask);
    print_stderr("pr_fillc:         '%c'\n", p.pr_fillc);
    // Walks the 32 bits from low to high and prints the name of each set bit that has one,
    // comma-separated; a bit without a name is skipped without a comma. DIFF_NOT_HELD gives three
    // names when diff_bit_name knows all three.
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

// Hidden rows are searched too, so a bar archive still gets its name. Only the low byte of a row's
// value is compared with the absolute type.
const char *header_type_name(header_type type)
{
    int64_t absolute = absolute_header_type(type);
    for (const header_type_row *row = header_type_table; row->name; row++)
        if ((row->value & 0xFF) == absolute)
            return row->name;
    // A type that no row matches is named by the first row.
    return header_type_table[0].name;
}

// Returns 0 both for a type without a row and for a layout without a size limit.
uint64_t layout_max_size(header_type type)
{
    const prop_row *row = prop_row_of(absolute_header_type(type));
    return row ? row->props.pr_maxsize : 0;
}

// Returns -1 for a null name, an unknown name or a hidden row's name. Otherwise it returns the low
// byte of the row's value, e.g. "ustar" gives HT_USTAR.
header_type header_type_by_name(const char *name)
{
    if (!name)
        return -1;
    for (const header_type_row *row = header_type_table; row->name; row++)
        if (!(row->value & HT_HIDDEN) && strcmp(row->name, name) == 0)
            return row->value & 0xFF;
    return -1;
}

// Hidden rows are left out, so only names that header_type_by_name accepts are listed.
void list_header_types()
{
    for (const header_type_row *row = header_type_table; row->name; row++)
        if (!(row->value & HT_HIDDEN))
            print_stderr("\t%s\t%s\n", row->name, row->description);
}

void print_archive_type(FILE *stream, header_type type)
{
    int64_t absolute = absolute_header_type(type);
    // An absolute type past HT_MAX is named by HT_UNDEFINED's row, and a negative type gets
    // "swapped " before its name.
    if (absolute > HT_MAX)
        absolute = HT_UNDEFINED;
    print_to_stream(stream, "%s%s archive.\n", type < 0 ? "swapped " : "",
                    header_type_name((header_type)absolute));
}
