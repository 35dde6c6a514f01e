// The volume record: the values that describe an archive volume, and the
// extended-header keywords of a global header that fill the copy read from
// the archive ("KORVAN.release", "KORVAN.archtype", "KORVAN.volhdr.*").
// The own copy, written and checked against, is engine/io/volinfo.
#pragma once

#include <cstdint>

enum : int { DT_UNKNOWN = -1, DT_NONE = 0, DT_FULL = 1, DT_PARTIAL = 2 };

// vi_flags: which fields are valid.
constexpr int VI_LABEL = 0x1;
constexpr int VI_HOSTNAME = 0x2;
constexpr int VI_FILESYS = 0x4;
constexpr int VI_DEVICE = 0x8;
constexpr int VI_RELEASE = 0x10;
constexpr int VI_ARCHTYPE = 0x20;
constexpr int VI_DUMPTYPE = 0x40;
constexpr int VI_DUMPLEVEL = 0x80;
constexpr int VI_REFLEVEL = 0x100;
constexpr int VI_DUMPDATE = 0x200;
constexpr int VI_REFDATE = 0x400;
constexpr int VI_VOLNO = 0x800;
constexpr int VI_BLOCKOFF = 0x1000;
constexpr int VI_BLOCKSIZE = 0x2000;
constexpr int VI_ADOPTED = 0x10000000;

struct volume_info {
    const char *vi_label;
    const char *vi_hostname;
    const char *vi_filesys;
    const char *vi_device;
    const char *vi_release;
    int vi_archtype;
    int vi_dumptype;
    int vi_dumplevel;
    int vi_reflevel;
    int64_t vi_dumpdate, vi_dumpdate_usec;
    int64_t vi_refdate, vi_refdate_usec;
    int vi_volno;
    int64_t vi_blockoff;
    int vi_blocksize;
    int vi_flags;
};

// The values read from the archive's global extended headers.
extern volume_info *read_volinfo_ptr;
// Frees the texts of the read record and clears every field.
void clear_volume_info();
const char *dump_type_name(int type);

struct xhdr_keyword_entry;
// The rows of those keywords, acting on the read record; ended by a row with
// a null keyword.
extern const xhdr_keyword_entry volume_keyword_table[];
