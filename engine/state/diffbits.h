// The compared attributes: the bits of opt_diffopts and pr_diffmask, and
// their names.
#pragma once

#include <cstdint>

enum : uint32_t {
    DIFF_PERM = 0x1,
    DIFF_TYPE = 0x2,
    DIFF_NLINK = 0x4,
    DIFF_UID = 0x10,
    DIFF_GID = 0x20,
    DIFF_UNAME = 0x40,
    DIFF_GNAME = 0x80,
    DIFF_ID = 0xf0,
    DIFF_SIZE = 0x100,
    DIFF_DATA = 0x200,
    DIFF_RDEV = 0x400,
    DIFF_HARDLINK = 0x1000,
    DIFF_SYMLINK = 0x2000,
    DIFF_SPARSE = 0x4000,
    DIFF_ATIME = 0x10000,
    DIFF_MTIME = 0x20000,
    DIFF_CTIME = 0x40000,
    DIFF_TIMES = 0x70000,
    DIFF_DIR = 0x80000,
    DIFF_ALL = 0xffffffffu
};

// The name of one attribute bit ("perm", "type", ... "dir"), or null for a
// bit that names no attribute (0x8, 0x800, ...).
const char *diff_bit_name(uint32_t bit);
