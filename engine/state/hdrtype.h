// Header type numbers: the archive format a run reads or writes. The option
// state holds one; the format layer (engine/format/props.h) gives them names
// and properties.
#pragma once

#include <cstdint>

// Format number; negative marks a byte-swapped archive of the same format.
typedef int header_type;

// The format of a type, its bytes swapped or not (64 bits: every int negates).
constexpr int64_t absolute_header_type(header_type type) { return type < 0 ? -(int64_t)type : type; }

enum : int {
    HT_UNDEFINED = 0,
    HT_UNKNOWN_TAR = 1,
    HT_TAR = 2,
    HT_VESK = 3,
    HT_GNU = 4,
    HT_USTAR = 5,
    HT_XVESK = 6,
    HT_XUSTAR = 7,
    HT_EXUSTAR = 8,
    HT_PAX = 9,
    HT_SUN = 10,
    HT_BAR = 15,
    HT_BIN = 16,
    HT_CPIO = 17,
    HT_ODC = 18,
    HT_NBIN = 19,
    HT_CRCBIN = 20,
    HT_ASC = 21,
    HT_CRC = 22,
    HT_MAX = 22,
};

// The cpio family: the types from bin up, also those without a layout of
// their own (bar, below them, is only recognised).
constexpr bool is_cpio_type(header_type type) { return absolute_header_type(type) >= HT_BIN; }
