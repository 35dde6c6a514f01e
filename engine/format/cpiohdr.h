// cpio header layouts: binary ("bin"), portable octal ("cpio", "odc") and the
// SVR4 hexadecimal headers ("asc", "crc"). Everything here works on header
// bytes in memory; moving names and data through the archive is engine/io/cpioio.
#pragma once

#include <cstdint>

#include "engine/format/fileinfo.h"
#include "engine/state/hdrtype.h"

struct file_info;
struct header_context;

constexpr int CPIO_BIN_HEADER_SIZE = 26;
constexpr int CPIO_ODC_HEADER_SIZE = 76;
constexpr int CPIO_ASC_HEADER_SIZE = 110;
// Every reader's name buffers hold the host's bound and a NUL: a link target
// of at most MAX_NAME_BYTES (a name is read into them up to its first NUL).
constexpr uint64_t CPIO_MAX_LINK_TARGET = MAX_NAME_BYTES;
// The name of the member that ends a cpio archive, and its length.
extern const char CPIO_TRAILER_NAME[];
constexpr uint32_t CPIO_TRAILER_NAMELEN = 10;

// The numeric fields of the layouts. bin and odc hold one device number
// (CF_DEV) and a packed rdev (major << 8 | minor); asc and crc hold the
// major and minor parts in fields of their own.
enum cpio_field_id {
    CF_DEV,
    CF_DEVMAJOR,
    CF_DEVMINOR,
    CF_INO,
    CF_MODE,
    CF_UID,
    CF_GID,
    CF_NLINK,
    CF_RDEV,
    CF_RDEVMAJOR,
    CF_RDEVMINOR,
    CF_MTIME,
    CF_NAMESIZE,
    CF_FILESIZE,
    CF_CHECK,
    CF_COUNT
};
struct cpio_fields {
    uint64_t v[CF_COUNT];
};
// "dev", "devmajor", ... (for messages).
extern const char *const cpio_field_names[CF_COUNT];

// HT_BIN, or -HT_BIN when the binary header at block (512 bytes) comes from a
// stream whose bytes were exchanged in pairs. The magic tells the header's own
// byte order (71 C7: most significant byte first, C7 71: least significant
// first); a name NUL found one byte early tells a swapped stream. A name of
// even namesize (odd length) shows it; with an odd namesize it cannot be seen.
header_type cpio_binary_byte_order(const unsigned char *block);
// Whether the first n bytes of a stream begin like a cpio archive (any
// layout, also with its bytes exchanged in pairs).
bool has_cpio_magic(const unsigned char *bytes, int64_t n);

// Take up to n characters while they are octal (hexadecimal: "0"-"9", "a"-"f",
// "A"-"F") digits; no digits read as 0. False (result untouched) when the
// value does not fit 64 bits.
bool parse_cpio_octal(const char *field, uint64_t *result, int n);
bool parse_cpio_hex(const char *field, uint64_t *result, int n);
// n digits (lower-case hexadecimal, or octal) right-aligned, filled in front
// with "0", no terminator. False (field untouched) when value needs more than
// n digits: a value is never cut.
bool format_cpio_hex(char *field, uint64_t value, int n);
bool format_cpio_octal(char *field, uint64_t value, int n);

// Header size of a cpio type (sign ignored), and the mask of the alignment
// of its headers and data (members padded to a multiple of mask + 1); 0 for
// types without a layout (nbin, crcbin, tar types). Each layout's sizes and
// magic have their one place in the layout table of cpiohdr.cpp; the
// layout's format_routines row takes its sizes from there.
int cpio_header_size(header_type type);
int cpio_align_mask(header_type type);

// The fields of the header of the given type (sign ignored); false for types
// without a layout. bin headers are read in the byte order their magic gives.
// Only the header's own bytes (cpio_header_size) are read.
bool read_cpio_fields(header_type type, const unsigned char *header, cpio_fields *fields);
// What read fields promise that no reader's buffers hold: a namesize of 0
// (no name at all: damage), a symbolic link target longer than the host's
// bound (filesize above CPIO_MAX_LINK_TARGET: the member is refused, and the
// archive read on). A name is judged by its own bytes, which end at their
// first NUL: its namesize alone tells nothing.
enum { CPIO_FIELDS_OK = 0, CPIO_BAD_NAMESIZE = 1, CPIO_LINK_TOO_LONG = 2 };
int check_cpio_fields(const cpio_fields *fields);
// The checked fields into the member record: ids, times (atime and ctime
// follow mtime), types, devices, the link count (1 for a directory unless
// context->dir_link_counts); f_size := filesize, f_namelen := namesize - 1,
// f_rsize := the data in the archive (filesize, but 0 for a symbolic link,
// whose data is its target).
void cpio_fields_to_info(header_type type, const cpio_fields *fields, file_info *info,
                         const header_context *context);
// The header of the given type from the fields; false with *bad set to the
// first field its layout cannot hold (header partly written).
bool write_cpio_fields(header_type type, const cpio_fields *fields, unsigned char *header,
                       cpio_field_id *bad);
// On: bin headers are written from now on in the byte order of the last bin
// header read (appending keeps the archive's order). Off: most significant
// byte first.
void write_bin_as_last_read(bool on);
// Neither order known: bin headers are written most significant byte first.
void forget_bin_byte_order();

// The fields a member record gives: the link count (1 for a directory unless
// context->dir_link_counts), filesize (a symbolic link's target length, else
// f_rsize), check 0. A device or inode number that the layout cannot hold
// becomes 0: outside linked members (which the hard-link table numbers) these
// numbers tell nothing to a reader, and cutting them could make two files
// look linked.
void cpio_fields_from_info(header_type type, const file_info *info, cpio_fields *fields,
                           const header_context *context);

// Builds the header of the given type from the member record (behind the
// encode slot of the type's row). 0 on success; a value the layout cannot
// hold is reported with the name (class "FILETOOBIG", the file too big
// counter, unless hidden) and gives -1: the member must be left out. Types
// without a layout end the run.
int fill_cpio_header(header_type type, const file_info *info, unsigned char *header,
                     const header_context *context);
// Reads the header of the given type into the member record (behind the
// decode slot): 0, or what check_cpio_fields found (record untouched).
int decode_cpio_header(header_type type, const unsigned char *header, file_info *info,
                       const header_context *context);
// Stores the crc check value into a crc header.
void set_cpio_check(unsigned char *header, uint32_t sum);
// The member "TRAILER!!!" of the given type (header, name, alignment) into
// out; returns its byte count (behind the trailer slot).
int build_cpio_trailer(header_type type, unsigned char *out, int room);
// "Found CPIO type %ld/%d " with the type line, then the fatal refusal.
[[noreturn]] void refuse_cpio_type(header_type type);
