// The 512-byte tar header block: its layouts, the checksum, the magic and
// signature tests, the end-of-archive test and the tar family's recogniser.
// The numeric fields (octal and base-256) and the block size are in
// engine/format/tarfield.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/tarfield.h"
#include "engine/state/hdrtype.h"

// Fields every layout shares (bytes 0 to 256).
#define TAR_COMMON_FIELDS                                                                                    \
    char name[100];                                                                                          \
    char mode[8];                                                                                            \
    char uid[8];                                                                                             \
    char gid[8];                                                                                             \
    char size[12];                                                                                           \
    char mtime[12];                                                                                          \
    char chksum[8];                                                                                          \
    char typeflag;                                                                                           \
    char linkname[100];

struct old_tar_header {
    TAR_COMMON_FIELDS
    char unused[255];
};

struct ustar_header {
    TAR_COMMON_FIELDS
    char magic[6];    // "ustar\0"
    char version[2];  // "00"
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char unused[12];
};

struct xvesk_header {
    TAR_COMMON_FIELDS
    char magic[6];
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[130];
    char prefix_end;  // NUL; last byte of vesk_offset in continuation members
    char xvesk_atime[12];
    char xvesk_ctime[12];
    char unused[8];
    char tar_signature[4];  // "tar\0" for HT_XVESK only
};

struct vesk_header {
    TAR_COMMON_FIELDS
    char vesk_version;  // '1'
    char vesk_filetype[8];
    char vesk_type[12];
    char vesk_rdev[11];
    char vesk_minorbits;  // '@' + minor-number bits of the writer
    char vesk_atime[12];
    char vesk_ctime[12];
    char vesk_uname[16];
    char vesk_gname[15];
    char prefix[155];
    char unused[8];
    char tar_signature[4];  // "tar\0"
};

// Sparse ("S") and continuation ("M") members of the vesk layout and the
// xvesk family keep two numbers inside the prefix area.
struct vesk_extra_header {
    char head[452];
    char vesk_realsize[12];
    char vesk_offset[12];
    char tail[36];
};

struct gnu_sparse_entry {
    char offset[12];
    char numbytes[12];
};

struct gnu_header {
    TAR_COMMON_FIELDS
    char magic[8];  // "ustar  \0"
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char gnu_atime[12];
    char gnu_ctime[12];
    char gnu_offset[12];
    char unused1[5];
    gnu_sparse_entry gnu_sparse[4];
    char isextended;
    char gnu_realsize[12];
    char unused2[17];
};

#undef TAR_COMMON_FIELDS

// One header block; the layout in use follows hdrtype. All members are
// byte arrays, so the block needs no alignment.
union tar_header_block {
    unsigned char bytes[TAR_BLOCK_SIZE];
    old_tar_header tar;
    ustar_header ustar;
    xvesk_header xvesk;
    vesk_header vesk;
    vesk_extra_header vx;
    gnu_header gnu;
};
static_assert(sizeof(tar_header_block) == TAR_BLOCK_SIZE);

// Offsets used by the tests that take a pointer into the block.
constexpr int TAR_CHKSUM_OFFSET = 148;
constexpr int TAR_MAGIC_OFFSET = 257;
constexpr int TAR_SIGNATURE_OFFSET = 508;
constexpr int BAR_CHKSUM_OFFSET = 48;

constexpr int CHECKSUM_MASK = 0x1FFFF;

// Set: the checksum sums signed bytes. Switched only by retry_checksum_signedness.
extern int signed_checksums;
// Back to unsigned sums (reset_run_state).
void forget_checksum_signedness();

// Checksum of the block masked to CHECKSUM_MASK, the checksum field counted as
// blanks; 0 when the byte sum is 0.
int header_checksum(const tar_header_block *block);
// The same with the signedness given (1: signed bytes) instead of the setting.
int header_checksum_as(const tar_header_block *block, int signed_bytes);
// The same with the checksum field of a bar header (bytes 48 to 55).
int bar_header_checksum(const tar_header_block *block);
// True when the other signedness gives stored; the setting then stays switched
// and a warning names it.
bool retry_checksum_signedness(const tar_header_block *block, uint32_t stored);
// True when the stored chksum matches, trying the other signedness.
bool verify_header_checksum(const tar_header_block *block);

bool has_tar_signature(const char *at508);
bool has_ustar_magic(const char *at257);
bool has_gnu_magic(const char *at257);
bool has_ustar_magic_version(const tar_header_block *block);
bool has_xvesk_time_fields(const tar_header_block *block);
// First n bytes equal (n = 0: true).
bool bytes_match(const void *a, const void *b, size_t n);
// End-of-archive block: all 512 bytes zero, in every layout (an old header
// whose name is empty is a damaged member, not the end).
bool is_zero_block(const tar_header_block *block);

// The tar family's recogniser and end of archive (the slots of its rows).
header_type tar_recognise(const unsigned char *block);
int tar_trailer(unsigned char *out, int room);
