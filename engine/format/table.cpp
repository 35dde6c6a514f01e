// Member type tables.
#include "engine/format/table.h"

#include <sys/stat.h>

#include <cstring>

// clang-format off
const char *const xftype_name_table[XFT_COUNT] = {
    "unallocated", "regular", "contiguous", "hardlink", "symlink", "directory",
    "character special", "block special", "fifo", "socket", "mpx character special",
    "mpx block special", "XENIX nsem", "XENIX nshd", "door", "eventcount", "whiteout",
    "reserved", "reserved", "reserved", "dumpdir", "longlink", "longname",
    "multivol continuation", "names", "sparse", "volheader", "meta",
    "reserved", "reserved", "reserved", "unknown/bad",
};
// clang-format on

const char xftype_letter_table[XFT_COUNT] = {
    'U', '-', 'C', 'H', 'l', 'd', 'c', 'b', 'p', 's', '~', '~', '~', '~', 'D', '~',
    '%', '~', '~', '~', 'D', 'K', 'L', 'M', 'N', 'S', 'V', 'm', '~', '~', '~', '~',
};

// Sockets are written as "0": only the vesk layout and dump records bring them back.
// clang-format off
const char xftype_typeflag_table[XFT_COUNT] = {
    0, '0', '7', '1', '2', '5', '3', '4', '6', '0', 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 'D', 'K', 'L', 'M', 'N', 'S', 'V', 'I', 0, 0, 0, 0,
};
// clang-format on

const int xftype_class_table[XFT_COUNT] = {
    FTYPE_SPECIAL, FTYPE_FILE,    FTYPE_FILE,    FTYPE_FILE,    FTYPE_SYMLINK, FTYPE_DIR,     FTYPE_SPECIAL,
    FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL,
    FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_DIR,
    FTYPE_FILE,    FTYPE_FILE,    FTYPE_FILE,    FTYPE_FILE,    FTYPE_FILE,    FTYPE_SPECIAL, FTYPE_FILE,
    FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL, FTYPE_SPECIAL,
};

// Codes 10 to 16 name kinds of file this host does not have.
const uint32_t xftype_to_modetype_table[XFT_COUNT] = {
    0,      S_IFREG, S_IFREG, S_IFREG, S_IFLNK, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK, 0,
    0,      0,       0,       0,       0,       0,       S_IFMT,  S_IFMT,  S_IFMT,  S_IFDIR,  S_IFMT,
    S_IFMT, S_IFMT,  S_IFMT,  S_IFREG, S_IFMT,  S_IFREG, S_IFMT,  S_IFMT,  S_IFMT,  S_IFMT,
};

// Indexed by the type nibble of a standard mode, (mode >> 12) & 15: a directory's 0040000 gives
// slot 4 (XFT_DIRECTORY) and a regular file's 0100000 slot 8 (XFT_REGULAR). Slots 5, 11 and 15
// have no type and map to XFT_BAD.
const uint8_t modetype_to_xftype_table[16] = {
    XFT_UNALLOCATED, XFT_FIFO,       XFT_CHAR_SPECIAL,  XFT_MPX_CHAR_SPECIAL,
    XFT_DIRECTORY,   XFT_BAD,        XFT_BLOCK_SPECIAL, XFT_MPX_BLOCK_SPECIAL,
    XFT_REGULAR,     XFT_CONTIGUOUS, XFT_SYMLINK,       XFT_BAD,
    XFT_SOCKET,      XFT_DOOR,       XFT_WHITEOUT,      XFT_BAD,
};

// Rows follow the FILETYPE_SET_* order. Entries past each initializer are zero, so any code not
// listed is not held, and code 0 is never held.
const uint8_t filetype_sets[5][XFT_COUNT] = {
    // 1 to 5
    {0, 1, 1, 1, 1, 1},
    // 1 to 14, 25, 27
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
    // 1 to 8
    {0, 1, 1, 1, 1, 1, 1, 1, 1},
    // 1 to 9, 14, 25, 27
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
    // 1 to 9
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

uint32_t host_mode_to_xftype(uint32_t mode)
{
    // Goes by the host's S_IF* macros rather than modetype_to_xftype_table, so the result does not
    // rest on the standard bit values. Contiguous, door and whiteout are never returned.
    switch (mode & S_IFMT) {
    case S_IFREG: return XFT_REGULAR;
    case S_IFDIR: return XFT_DIRECTORY;
    case S_IFLNK: return XFT_SYMLINK;
    case S_IFCHR: return XFT_CHAR_SPECIAL;
    case S_IFBLK: return XFT_BLOCK_SPECIAL;
    case S_IFIFO: return XFT_FIFO;
    case S_IFSOCK: return XFT_SOCKET;
    // Any type the switch does not name, a door's for one, ends here.
    default: return XFT_BAD;
    }
}

int xftype_by_name(const char *name)
{
    // The loop stops before XFT_BAD, so "unknown/bad" is never found by name. Names that repeat
    // match their lowest code: "reserved" always gives 17, never 18, 19 or 28 to 30.
    for (int code = 0; code < (int)XFT_BAD; code++)
        if (strcmp(xftype_name_table[code], name) == 0)
            return code;
    // Reached for an unknown name and for "unknown/bad".
    return -1;
}
