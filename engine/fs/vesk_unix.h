// The engine's window onto the file system: file information into a
// file_info, attributes of extracted objects, file times, and what the
// archive itself is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "engine/format/fileinfo.h"

// Access, modification and change time, in that order. The change time is
// kept for the deferred directory times; the host sets only the first two.
struct time_triple {
    struct timespec access;
    struct timespec modify;
    struct timespec change;
};

// Device and inode of the archive: valid only for a regular file; a FIFO
// gives NO_DEVICE for both, anything else 0.
struct archive_identity_record {
    uint64_t dev;
    uint64_t ino;
    int valid;
};
extern archive_identity_record archive_identity;

constexpr uint64_t NO_DEVICE = UINT64_MAX;
// Device of the first file stat_to_info looked at successfully since it was
// last set to NO_DEVICE (one-file-system test).
extern uint64_t first_device;

// Fills the record from the host's status of name (the text is not copied).
// False with the status call's error number (f_filetype -1). Follows links
// with opt_dereference; with opt_follow_symlinks too, but a dangling link is
// taken as the link. Times carry their nanoseconds (FI_HAS_NSEC).
bool stat_to_info(const char *name, file_info *info);
// stat_to_info of base, a name within the open directory dirfd (AT_FDCWD:
// the working directory); the record is named name.
bool stat_to_info_at(int dirfd, const char *base, const char *name, file_info *info);
// stat_to_info without access control lists and extended attributes: for
// files that are only looked at.
bool stat_to_info_plain(const char *name, file_info *info);

void note_archive_identity(FILE *archive);
// True when name ("-": standard output) is the null device.
bool archive_is_dev_null(const char *name);

// Times, mode, attributes, flags and owner of an extracted member (f_name).
// Failures of the time and mode setting are counted ("SETTIME", "SETMODE")
// unless hidden; nothing is printed. The owner is set without following a
// symbolic link. With special rights, a file that is not a directory gets
// its set-user-id and set-group-id bits only after its owner was set from
// the member. Directories are handed to directory_keeper (below).
void set_file_attributes(const file_info *info);
// The same for a regular file still open on fd after its data was written,
// through the descriptor: no name is looked up again, and no link can be put
// in its place meanwhile. Marks the record FI_ATTRIBUTES_SET, which makes a
// later set_file_attributes of it do nothing.
void set_open_file_attributes(int fd, file_info *info);

// A directory's times, and with opt_same_permissions its mode, are set only
// after its contents: the extraction installs a keeper that gets each
// extracted directory (only when times are restored or opt_same_permissions
// is set; its owner is already set) and later sets the mode with
// finish_directory_mode (only with opt_same_permissions) and then the times
// (unless opt_no_restore_mtime). Without a keeper both are set at once.
typedef void (*directory_keeper_fn)(const char *name, const file_info *info);
extern directory_keeper_fn directory_keeper;
// set_file_mode, its failure counted as "SETMODE" unless hidden; host result.
int finish_directory_mode(const char *name, uint32_t mode);

// The record's times (nanoseconds kept).
void info_time_triple(const file_info *info, time_triple *times);
// Access and modification time of name from the record; host result. Does
// not follow a symbolic link.
int set_file_times(const char *name, const file_info *info);
// Both times 0: the mark of a file whose data failed; host result.
int zero_file_times(const char *name);
// Sets access and modification time (never the system clock); host result
// with its error number. Does not follow a symbolic link.
int set_times_with_clock(const char *name, const time_triple *times);
// Creates the symbolic link f_name pointing to f_lname; host result.
int make_symlink_with_clock(const file_info *info);
// Puts back the access time stat_to_info read before the file was read (the
// modification time is left as it is now): on fd, the
// descriptor the file was read through, or with fd -1 by name (following a
// link only with opt_follow_symlinks or opt_dereference, as stat_to_info
// did); a record of a symbolic link is left alone and gives 0.
int restore_access_time(int fd, const file_info *info);
// chmod with the permission bits 07777 (set-id and sticky bits included),
// without following a symbolic link; host result.
int set_file_mode(const char *name, uint32_t mode);
