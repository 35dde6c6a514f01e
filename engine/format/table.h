// Member type tables, indexed by the xftype code (engine/format/xftype.h).
#pragma once

#include <cstdint>

#include "engine/format/xftype.h"

extern const char *const xftype_name_table[XFT_COUNT];      // "regular", "directory", ...
extern const char xftype_letter_table[XFT_COUNT];           // listing letter, '~' when none
extern const char xftype_typeflag_table[XFT_COUNT];         // tar typeflag, NUL when none
extern const int xftype_class_table[XFT_COUNT];             // FTYPE_*
extern const uint32_t xftype_to_modetype_table[XFT_COUNT];  // host S_IFMT bits; S_IFMT: no file
// Indexed by (mode >> 12) & 15 of a mode in the standard UNIX type encoding.
extern const uint8_t modetype_to_xftype_table[16];

// The file type sets copied into pr_filetype_set: one byte per xftype code.
enum {
    FILETYPE_SET_OLD = 0,    // 1 to 5
    FILETYPE_SET_VESK = 1,   // 1 to 14, 25, 27
    FILETYPE_SET_POSIX = 2,  // 1 to 8
    FILETYPE_SET_DUMP = 3,   // 1 to 9, 14, 25, 27
    FILETYPE_SET_CPIO = 4,   // 1 to 9
};
extern const uint8_t filetype_sets[5][XFT_COUNT];

// xftype of a host mode (its S_IFMT part); XFT_BAD for a type the host
// tables do not name.
uint32_t host_mode_to_xftype(uint32_t mode);
// xftype whose long name is the text (codes 0 to 30), or -1.
int xftype_by_name(const char *name);
