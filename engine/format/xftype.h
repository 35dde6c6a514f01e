// Member types: the file class of a member (FTYPE_*) and the type codes
// (XFT_*) that the type tables of engine/format/table.h index.
#pragma once

#include <cstdint>

// f_filetype
constexpr int FTYPE_SPECIAL = 0;  // devices, fifos, sockets: no data
constexpr int FTYPE_FILE = 1;     // members with data
constexpr int FTYPE_SYMLINK = 2;
constexpr int FTYPE_DIR = 3;

// Member types (f_xftype, f_rxftype); index of the tables in engine/format/table.h.
constexpr uint32_t XFT_UNALLOCATED = 0;
constexpr uint32_t XFT_REGULAR = 1;
constexpr uint32_t XFT_CONTIGUOUS = 2;
constexpr uint32_t XFT_HARDLINK = 3;
constexpr uint32_t XFT_SYMLINK = 4;
constexpr uint32_t XFT_DIRECTORY = 5;
constexpr uint32_t XFT_CHAR_SPECIAL = 6;
constexpr uint32_t XFT_BLOCK_SPECIAL = 7;
constexpr uint32_t XFT_FIFO = 8;
constexpr uint32_t XFT_SOCKET = 9;
constexpr uint32_t XFT_MPX_CHAR_SPECIAL = 10;
constexpr uint32_t XFT_MPX_BLOCK_SPECIAL = 11;
constexpr uint32_t XFT_XENIX_NSEM = 12;
constexpr uint32_t XFT_XENIX_NSHD = 13;
constexpr uint32_t XFT_DOOR = 14;
constexpr uint32_t XFT_EVENTCOUNT = 15;
constexpr uint32_t XFT_WHITEOUT = 16;
constexpr uint32_t XFT_RESERVED_17 = 17;
constexpr uint32_t XFT_RESERVED_18 = 18;
constexpr uint32_t XFT_RESERVED_19 = 19;
constexpr uint32_t XFT_DUMPDIR = 20;
constexpr uint32_t XFT_LONGLINK = 21;
constexpr uint32_t XFT_LONGNAME = 22;
constexpr uint32_t XFT_MULTIVOL_CONTINUATION = 23;
constexpr uint32_t XFT_NAMES = 24;
constexpr uint32_t XFT_SPARSE = 25;
constexpr uint32_t XFT_VOLHEADER = 26;
constexpr uint32_t XFT_META = 27;
constexpr uint32_t XFT_RESERVED_28 = 28;
constexpr uint32_t XFT_RESERVED_29 = 29;
constexpr uint32_t XFT_RESERVED_30 = 30;
constexpr uint32_t XFT_BAD = 31;
constexpr int XFT_COUNT = 32;
