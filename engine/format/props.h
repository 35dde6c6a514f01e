// Header types (archive formats) and the properties of the format in use.
// Code asks active_properties, never the header type, what a format can hold.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/state/hdrtype.h"

struct file_info;

// The routines that differ by format family, on header bytes in memory. The
// row of each header type points to its family; format-free code calls through
// active_properties.pr_routines (or, before the type is known, through every
// family: detect_header_type). An empty slot is a routine the family lacks.
struct format_routines {
    const char *family;
    // The header type when block (512 bytes) is a header of this family, else HT_UNDEFINED.
    header_type (*recognise)(const unsigned char *block);
    // Reads the header bytes into the member record; 0 on success.
    int (*decode)(const unsigned char *header, file_info *info);
    // Builds the header bytes (pr_header_size) from the member record; 0 on success.
    int (*encode)(const file_info *info, unsigned char *header);
    // Builds the bytes that end an archive into out (room bytes); returns their count.
    int (*trailer)(unsigned char *out, int room);
};
extern const format_routines tar_routines;
extern const format_routines bar_routines;
extern const format_routines cpio_routines;
// Room that every trailer fits in.
constexpr int TRAILER_ROOM = 1024;

struct header_type_row {
    const char *name;
    const char *description;
    int value;  // low byte: the header_type; HT_HIDDEN: not listed, not found by name
};
constexpr int HT_HIDDEN = 0x100;

// Ended by a row with a null name.
extern const header_type_row header_type_table[];

// pr_flags bits.
constexpr int PF_USTAR_FAMILY = 0x1;
constexpr int PF_OWN_LOCAL_TYPES = 0x2;  // own local typeflags "A" to "Z"
constexpr int PF_GNU_LOCAL_TYPES = 0x4;  // GNU local typeflags
constexpr int PF_CPIO = 0x8;
constexpr int PF_SPARSE = 0x10;      // sparse files can be archived
constexpr int PF_GNU_SPARSE = 0x20;  // GNU sparse layout
constexpr int PF_VOLUME_LABEL = 0x100;
constexpr int PF_XHEADERS = 0x200;         // extended headers carry what the header cannot
constexpr int PF_VOLINFO_XHEADER = 0x400;  // volume information in a global extended header
constexpr int PF_VESK_FAMILY = 0x800;
constexpr int PF_MULTIVOL = 0x1000;

// pr_nflags bits.
constexpr int PNF_PREFIX_SPLIT = 0x1;       // names may be split into prefix and name
constexpr int PNF_PREFIX_OWN_FIELDS = 0x2;  // prefix area holds the sparse/continuation fields
constexpr int PNF_LONG_NAMES = 0x4;         // long-name members or extended headers
constexpr int PNF_EOF_FIRST_BYTE = 0x10;    // a NUL first byte ends the archive

// pr_typeflag_class bits.
constexpr unsigned char TFC_VALID = 1;     // a typeflag of the format
constexpr unsigned char TFC_PREPARES = 2;  // prepares the next member (read before it)

struct format_properties {
    uint64_t pr_maxsize;    // largest member size; 0: unlimited
    int pr_header_size;     // bytes of one member header
    int pr_flags;           // PF_*
    int pr_xhdflags;        // XFLAG_* values always written as extended-header records
    int pr_xhmask;          // XFLAG_* values that may be written as records
    char pr_fillc;          // leading fill of numeric fields: '0' or ' '
    char pr_xhdr_typeflag;  // 'x' or 'X'
    char pr_align_mask;     // cpio padding: multiple of mask + 1
    int pr_diffmask;        // compared attributes the format cannot hold
    int pr_nflags;          // PNF_*
    int pr_maxnamelen;
    int pr_maxlnamelen;
    int pr_maxsname;   // longest name in the name field
    int pr_maxslname;  // longest link name in the linkname field
    int pr_maxprefix;
    int pr_sparse_in_hdr;                  // sparse map entries in the header itself
    const format_routines *pr_routines;    // the family's routines
    unsigned char pr_filetype_set[32];     // nonzero per xftype code the format holds
    unsigned char pr_typeflag_class[256];  // TFC_* per typeflag character
};

extern format_properties active_properties;

// Fills active_properties for |type|; with opt_debug also dumps them.
void setprops(header_type type);
void dump_properties();
// ORs bit into the class of each character; TFC_VALID also marks the NUL typeflag.
void mark_typeflags(const char *typeflags, unsigned char bit);
// The GNU header layout in use (PF_GNU_SPARSE): the sparse map, the full size
// and the continuation offset are in the header itself.
bool gnu_layout();

// Name of the row whose low byte is type (hidden rows too); "UNDEFINED" when none.
const char *header_type_name(header_type type);
// Type of the visible row named exactly name; -1 when none.
header_type header_type_by_name(const char *name);
// "\t<name>\t<description>\n" per visible row, to standard error.
void list_header_types();
// "[swapped ]<name> archive.\n"; |type| above HT_MAX prints as type 0.
void print_archive_type(FILE *stream, header_type type);
