// The member record: one file_info describes a member or a file everywhere
// in the engine. The record lives in the caller (zeroed before use); the texts
// it points to belong to the caller, a header block or static buffers.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "engine/format/xftype.h"

// The host's bound on a name or link name: PATH_MAX less its NUL. Every
// buffer that holds a member's or a file's name or link name has room for
// this many bytes and a NUL; layouts that can carry longer names are read and
// written up to it, and a longer name is refused as too long.
constexpr uint32_t MAX_NAME_BYTES = PATH_MAX - 1;
constexpr size_t NAME_BUFFER_BYTES = MAX_NAME_BYTES + 1;

union tar_header_block;

// One extended attribute; a list ends with an entry whose name is null.
struct xattr_entry {
    char *name;   // owned
    char *value;  // owned
    int value_len;
};

struct file_info {
    tar_header_block *f_header;  // header block read from or being written
    char *f_name;                // member or file name (caller's buffer)
    uint32_t f_namelen;
    char *f_lname;  // link target
    uint32_t f_lnamelen;
    char *f_uname;       // user name, null when unknown; may point into a header
    uint32_t f_umaxlen;  // the most characters f_uname may hold there
    char *f_gname;
    uint32_t f_gmaxlen;
    char *f_dir;          // directory entry list (dump mode)
    uint64_t *f_dirinos;  // inode numbers of those entries
    int f_dirlen;         // bytes of f_dir
    int f_dirents;        // entries in f_dir
    uint64_t f_dev;       // device of the file
    uint64_t f_ino;       // inode number
    uint64_t f_nlink;
    uint32_t f_mode;  // permission bits (07777 once read from an archive)
    uint64_t f_uid;
    uint64_t f_gid;
    int64_t f_size;        // full size (sparse files: with holes)
    int64_t f_rsize;       // bytes of member data in the archive
    int64_t f_contoffset;  // where a continuation member resumes
    uint32_t f_flags;      // FI_* bits
    uint32_t f_xflags;     // XFLAG_* bits
    // The type five ways; ask the one that answers the question:
    uint32_t f_xftype;   // XFT_*: what the member is (a hard link, meta or continuation member too)
    uint32_t f_rxftype;  // XFT_*: what the file is, also behind a hard link or meta member
    int f_filetype;   // FTYPE_*: what to do with it (data, link, directory, none); -1 after a failed status
    char f_typeflag;  // the tar typeflag read (0 from the disk): unknown types, messages
    uint32_t f_type;  // the host's S_IFMT bits: to make a node, or to compare with a status
    uint64_t f_rdev;  // host device number of a special file
    uint32_t f_rdevmaj;
    uint32_t f_rdevmin;
    int64_t f_atime;  // seconds
    uint32_t f_atime_nsec;
    int64_t f_mtime;
    uint32_t f_mtime_nsec;
    int64_t f_ctime;
    uint32_t f_ctime_nsec;
    uint32_t f_fflags;  // file flags (always 0 from the disk)
    char *f_acl_access_text;
    char *f_acl_default_text;
    xattr_entry *f_xattr_list;
};

// f_flags
constexpr uint32_t FI_LONG_NAME = 0x1;     // name needs (or came from) an "L" member
constexpr uint32_t FI_LONG_LINK = 0x2;     // link name needs (or came from) a "K" member
constexpr uint32_t FI_NAME_SPLIT = 0x4;    // name split into prefix and name
constexpr uint32_t FI_NAMES_COPIED = 0x8;  // f_name and f_lname hold copies of their own
constexpr uint32_t FI_SPARSE = 0x10;
constexpr uint32_t FI_HEADER_IN_BUFFER = 0x20;  // f_header points into the output record
constexpr uint32_t FI_ADD_SLASH = 0x40;         // "/" appended in long-name member or "path"
constexpr uint32_t FI_HAS_NSEC = 0x80;          // disk times carry nanoseconds
constexpr uint32_t FI_NODUMP = 0x100;           // tested when flagged files are skipped
constexpr uint32_t FI_CPIO_LINK_LOOKUP = 0x200;
constexpr uint32_t FI_CPIO_CRC = 0x400;
// The member carries no access (change) time: its reader put the modification
// time in its place, which a comparison must not take for the file's.
constexpr uint32_t FI_NO_ATIME = 0x800;
constexpr uint32_t FI_NO_CTIME = 0x1000;
constexpr uint32_t FI_ATTRIBUTES_SET = 0x2000;  // extracted file's attributes set through its descriptor
// A directory this extraction made: f_mode (without opt_same_permissions, the
// member's bits under the umask) is still to be set, after its contents.
constexpr uint32_t FI_DIR_MODE_DUE = 0x4000;
// A disk file whose allocated blocks cannot hold its size: it may have holes
// (only such a file is asked where its first hole is).
constexpr uint32_t FI_FEW_BLOCKS = 0x8000;
// An extracted object this run made at the member's name: its attributes go
// to the object at the name only while the run still owns it, so that one
// swapped in by someone else meanwhile is never given the member's.
constexpr uint32_t FI_MADE_BY_RUN = 0x10000;

// f_xflags: values that come from, or go into, extended-header records.
constexpr uint32_t XFLAG_ATIME = 0x1;
constexpr uint32_t XFLAG_CTIME = 0x2;
constexpr uint32_t XFLAG_MTIME = 0x4;
constexpr uint32_t XFLAG_UID = 0x10;
constexpr uint32_t XFLAG_UNAME = 0x20;
constexpr uint32_t XFLAG_GID = 0x40;
constexpr uint32_t XFLAG_GNAME = 0x80;
constexpr uint32_t XFLAG_PATH = 0x100;
constexpr uint32_t XFLAG_LINKPATH = 0x200;
constexpr uint32_t XFLAG_SIZE = 0x400;
constexpr uint32_t XFLAG_DEVMAJOR = 0x1000;
constexpr uint32_t XFLAG_DEVMINOR = 0x2000;
constexpr uint32_t XFLAG_ACL_ACCESS = 0x4000;
constexpr uint32_t XFLAG_ACL_DEFAULT = 0x8000;
constexpr uint32_t XFLAG_FFLAGS = 0x10000;
constexpr uint32_t XFLAG_REALSIZE = 0x20000;
constexpr uint32_t XFLAG_OFFSET = 0x40000;
constexpr uint32_t XFLAG_XATTR = 0x80000;
constexpr uint32_t XFLAG_NO_AUTO_TIMES = 0x10000000;

// Prints every field to standard error, one line each (debug output).
void dump_file_info(const file_info *info);
