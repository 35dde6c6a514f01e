// Header types (archive formats), the properties of the format in use and the
// row of its header layout. Code asks active_properties, never the header
// type, what a format can hold, and reaches the layout through its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/format/block.h"
#include "engine/state/hdrtype.h"

struct file_info;

// The first field whose value the header layout in use cannot hold.
struct header_misfit {
    const char *field;  // null while every value fits
    char value[24];     // the value in decimal
};

// Warnings about headers given at most once a run (nonzero: given). The
// caller keeps one record for the run and hands it to every decode.
struct header_warnings {
    int warned_name_nul;       // a 100-character name's NUL stands in the mode field
    int warned_mode_nul;       // the mode field starts with a NUL
    int warned_mode_bits;      // the mode field holds bits beyond the permissions
    int warned_minor_numbers;  // a packed device number without the writer's minor bits
};

// What the layers above hand a layout's converters: the host's owner names
// and ids, where damage found in a header is said, the options that change a
// conversion (the layouts read none themselves), the record of the warnings
// given once a run, and what the header bytes alone do not tell.
struct header_context {
    bool (*uid_to_name)(char *buffer, size_t size, uint64_t uid);
    bool (*gid_to_name)(char *buffer, size_t size, uint64_t gid);
    bool (*name_to_uid)(const char *name, size_t len, uint64_t *uid);
    bool (*name_to_gid)(const char *name, size_t len, uint64_t *gid);
    // A numeric field that cannot be read: said and counted; it reads as 0.
    void (*bad_field)(const char *what);
    bool extended;          // decoding: the member came with an extended header of its own
    header_misfit *misfit;  // encoding: the first value the layout cannot hold (may be null)
    // Decoding (either may be null: nothing said, no block looked at). A
    // numeric field holding a byte that is no digit of its form (its text:
    // width bytes at field): said and counted; its value is read as it stands.
    void (*bad_digits)(const char *what, const char *field, int width);
    // Whether the block after the header is a header or an end block.
    bool (*next_is_header)();
    // Both ways: owner names are neither written nor looked up (numeric ids only).
    bool numeric_ids;
    // Both ways: the tar mode field carries the file-type bits; written with
    // them, and read without the warning about them.
    bool mode_type_bits;
    // Both ways: a cpio directory's link count stands as it is (else 1).
    bool dir_link_counts;
    // Decoding: the warnings about headers that break POSIX are not given.
    bool no_warnings;
    // Decoding: the warnings given once a run; null: none of them is given.
    header_warnings *warned;
};

// Layout flags (format_routines.flags): what format-free code asks about the
// headers and members of a layout.
constexpr int LF_BLOCK_HEADERS = 0x1;         // 512-byte headers with a checksum; zero blocks end the
                                              // archive; a bad header is stepped over block by block
constexpr int LF_MAGIC_ADVISORY = 0x2;        // a header whose magic does not fit is read all the same
constexpr int LF_BINARY_MAGIC = 0x4;          // the magic is a 16-bit number (shown in octal)
constexpr int LF_NAMES_AFTER_HEADER = 0x8;    // the name (and a link target) follow the header in the
                                              // archive: the header has no name fields
constexpr int LF_BYTE_STREAM = 0x10;          // headers and data are bytes, not blocks
constexpr int LF_OWNER_NAMES = 0x20;          // the header holds the owner's user and group names
constexpr int LF_LINK_COUNTS = 0x40;          // the header holds link counts
constexpr int LF_NO_HARD_LINKS = 0x80;        // every name of a file is a member with its data
constexpr int LF_DATA_SUM = 0x100;            // the header holds the byte sum of the data
constexpr int LF_LINK_FILE_TYPE = 0x200;      // a hard link's header tells its file's type
constexpr int LF_STRICT_MODE = 0x400;         // mode bits beyond the permissions are warned about
constexpr int LF_SLASH_DIRS_NO_DATA = 0x800;  // a regular member its final slash makes a directory has
                                              // no data, whatever its size field says (its writers gave
                                              // it the size of the directory file)

// The row of one header layout: its routines on header bytes in memory, its
// flags and its sizes. Each row of the header types points to one;
// format-free code reaches a layout only through active_properties.pr_routines
// (before the type is known, through the family recognisers of
// detect_header_type). Rows name their fields.
struct format_routines {
    const char *layout;  // the layout's name (tests and debugging)
    int flags = 0;       // LF_*
    // The header type when block (512 bytes) starts an archive of this
    // layout's family, else HT_UNDEFINED.
    header_type (*recognise)(const unsigned char *block) = nullptr;
    // Whether a header read in an archive of this layout carries its magic;
    // null: headers of this type cannot be read.
    bool (*magic_fits)(const unsigned char *header) = nullptr;
    // Reads the header bytes into the member record; 0 on success.
    int (*decode)(unsigned char *header, file_info *info, const header_context *context) = nullptr;
    // Builds the header bytes (header_size) from the member record; false
    // when a value does not fit (noted in context->misfit unless the layout
    // reported it itself): the member must be left out.
    bool (*encode)(file_info *info, unsigned char *header, const header_context *context) = nullptr;
    // Builds the bytes that end an archive into out (room bytes); returns their count.
    int (*trailer)(unsigned char *out, int room) = nullptr;
    // Bytes of one member header (setprops gives them as pr_header_size): a
    // tar block unless the layout says otherwise.
    int header_size = TAR_BLOCK_SIZE;
    // The header with its name, and the data, are padded to a multiple of
    // align_mask + 1 (pr_align_mask); 0: no padding of the layout's own.
    int align_mask = 0;
};
// The rows, in the files of their layouts.
extern const format_routines old_tar_routines;
extern const format_routines vesk_routines;
extern const format_routines gnu_routines;
extern const format_routines ustar_routines;  // plain ustar
extern const format_routines pax_routines;    // the ustar layout of pax and Sun's format
extern const format_routines xvesk_routines;
extern const format_routines xustar_routines;  // xustar and exustar
extern const format_routines bar_routines;     // recognised only
extern const format_routines bin_routines;
extern const format_routines cpio_routines;
extern const format_routines odc_routines;
extern const format_routines asc_routines;
extern const format_routines crc_routines;
extern const format_routines unknown_cpio_routines;  // nbin, crcbin: recognised, never read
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
// The cpio family: shown by the dump; code asks the layout flags (LF_*).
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

// pr_typeflag_class bits.
constexpr unsigned char TFC_VALID = 1;     // a typeflag of the format
constexpr unsigned char TFC_PREPARES = 2;  // prepares the next member (read before it)

// Every field starts at 0: a row of the property table names only the
// fields it sets.
struct format_properties {
    uint64_t pr_maxsize = 0;    // largest member size; 0: unlimited
    int pr_header_size = 0;     // bytes of one member header (the layout's row)
    int pr_flags = 0;           // PF_*
    int pr_xhdflags = 0;        // XFLAG_* values always written as extended-header records
    int pr_xhmask = 0;          // XFLAG_* values that may be written as records
    char pr_fillc = 0;          // leading fill of numeric fields: '0' or ' '
    char pr_xhdr_typeflag = 0;  // 'x' or 'X'
    char pr_align_mask = 0;     // padding: multiple of mask + 1 (the layout's row)
    int pr_diffmask = 0;        // compared attributes the format cannot hold
    int pr_nflags = 0;          // PNF_*
    int pr_maxnamelen = 0;
    int pr_maxlnamelen = 0;
    int pr_maxsname = 0;   // longest name in the name field
    int pr_maxslname = 0;  // longest link name in the linkname field
    int pr_maxprefix = 0;
    int pr_sparse_in_hdr = 0;                      // sparse map entries in the header itself
    const format_routines *pr_routines = nullptr;  // the layout's row
    unsigned char pr_filetype_set[32] = {};        // nonzero per xftype code the format holds
    unsigned char pr_typeflag_class[256] = {};     // TFC_* per typeflag character

    // Records compare field by field (no padding bytes).
    bool operator==(const format_properties &) const = default;
};

extern format_properties active_properties;

// The LF_* flags of the layout in use (0 before any type is set).
inline int layout_flags() { return active_properties.pr_routines ? active_properties.pr_routines->flags : 0; }

// Fills active_properties for |type|; with opt_debug also dumps them.
void setprops(header_type type);
// Empties active_properties, as before any setprops (reset_run_state).
void forget_properties();
void dump_properties();
// ORs bit into the class of each character; TFC_VALID also marks the NUL typeflag.
void mark_typeflags(const char *typeflags, unsigned char bit);
// The GNU header layout in use (PF_GNU_SPARSE): the sparse map, the full size
// and the continuation offset are in the header itself.
bool gnu_layout();

// Name of the row whose low byte is type (hidden rows too); "UNDEFINED" when none.
const char *header_type_name(header_type type);
// The largest member size of the type's layout (0: unlimited), whatever
// layout is in use.
uint64_t layout_max_size(header_type type);
// Type of the visible row named exactly name; -1 when none.
header_type header_type_by_name(const char *name);
// "\t<name>\t<description>\n" per visible row, to standard error.
void list_header_types();
// "[swapped ]<name> archive.\n"; |type| above HT_MAX prints as type 0.
void print_archive_type(FILE *stream, header_type type);
