// The engine's window onto the file system: file information into a
// file_info, attributes of extracted objects, file times, and what the
// archive itself is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#include "engine/format/fileinfo.h"
#include "engine/fs/beneath.h"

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

// How a lookup takes a symbolic link at its name.
struct link_rule {
    bool follow;            // what the link leads to is described
    bool dangling_as_link;  // a link that leads nowhere is described itself
};
// The rule the options give to stat_to_info.
link_rule option_link_rule();
// stat_to_info with its rule for links given, and with extended attributes
// or without them.
bool stat_to_info_as(const char *name, file_info *info, link_rule rule, bool with_xattrs);

void note_archive_identity(FILE *archive);
// The archive's identity and first_device as before any run (reset_run_state).
void forget_archive_identity();
// True when name ("-": standard output) is the null device.
bool archive_is_dev_null(const char *name);

// What tells an object from every other one: its device and inode number,
// and where the file system keeps one (known: true) its birth time, which
// tells it from an object that got the same number after it was removed.
struct object_birth {
    uint64_t dev = 0, ino = 0;
    bool known = false;
    int64_t sec = 0;
    uint32_t nsec = 0;
};
// The birth of the object at leaf in dir, never following a link there; of
// the object open on dir itself with the leaf "". False with the error
// number set.
bool object_birth_at(int dir, const char *leaf, object_birth *birth);

// Fills the record from the status of the object at leaf in dir, never
// following a link there (stat_to_info_plain through a directory descriptor);
// name is the record's f_name. False with the error number of fstatat.
bool lstat_to_info_at(int dir, const char *leaf, const char *name, file_info *info);

// Mode, attributes, flags, owner and times of an extracted member at its
// place (the last component in its directory). The calls go through one descriptor
// of the object found there, never through a link at the name, and only when
// its type is the member's and, for an object the run made (FI_MADE_BY_RUN),
// its owner still the run's: an object put in its place meanwhile is left
// alone. Failures of the time and mode setting are counted ("SETTIME",
// "SETMODE") unless hidden; nothing is printed. With special rights, a file
// that is not a directory gets its set-user-id and set-group-id bits only
// after its owner was set from the member. A symbolic link gets its owner
// and its own times (never those of what it points to).
//
// A directory's times, and its mode (with opt_same_permissions, or when the
// record is marked FI_DIR_MODE_DUE), are set only after its contents: the
// extraction passes a keeper that gets the directory with how far its name
// may lead (the place's reach), its device and inode (only when there is a
// time or a mode to set; its owner is already set) and later sets the mode
// and the times on that same directory. Without a keeper (null) both are
// set at once. True when the attributes went to the object found there
// (not already set); what was found and what failed then go to *outcome
// when asked. False, with foreign set, when another object stood there (left
// alone), else with the error number of the look that failed.
typedef void (*directory_keeper_fn)(const char *name, reach how, const file_info *info, uint64_t dev,
                                    uint64_t ino);
struct attributes_outcome {
    bool foreign = false;     // not the member's object: another type, or another owner than the run's
    unsigned failed = 0;      // LATE_MODE_FAILED, LATE_TIMES_FAILED: said by their counts
    struct stat status = {};  // the object's, before the attributes
    object_birth birth;
};
bool set_file_attributes_at(const fs_place *place, const file_info *info, directory_keeper_fn keeper,
                            attributes_outcome *outcome = nullptr);
// The same for a regular file still open on fd after its data was written.
// Marks the record FI_ATTRIBUTES_SET, which makes a later
// set_file_attributes_at of it do nothing. made: what the file got when it
// was made (null: unknown, it is looked at). times: the member's (unless
// opt_no_restore_mtime), 0 (the mark of a file whose data is not yet known
// to be on the disk), or left as they are. *device, when asked: the file
// system the file is on (0 when unknown).
enum class file_times { member, zero, left };
// Both times 0 through the open descriptor (set_late_attributes, nothing
// counted): the mark of a file whose data is not known to be whole on the
// disk, which the next run replaces.
void mark_incomplete(int fd);
// The same by name, for a file no longer open (its close failed after it
// got its member's times): found beneath the directory the run works in,
// as far as how lets the name lead, and only while what stands there is
// still a regular file on the file system device (0: any) with the
// modification time mtime (null, UTIME_NOW or UTIME_OMIT: any).
void mark_incomplete_at_name(const char *name, reach how, dev_t device, const struct timespec *mtime);
void set_open_file_attributes(int fd, file_info *info, const struct stat *made = nullptr,
                              file_times times = file_times::member, dev_t *device = nullptr);
// Whether the extraction gives files the owners of their members.
bool owner_restored();
// The steps on a descriptor of the object (O_PATH included): the mode when
// mode_wanted, the owner, then through set_late_attributes the extended
// attributes, flags and the times when times_wanted. now: the object's
// status, when known: a mode or an owner it already has is not set again.
// The settings that failed come back (LATE_MODE_FAILED, LATE_TIMES_FAILED).
unsigned set_attributes_fd(int fd, const file_info *info, bool mode_wanted, bool times_wanted,
                           const struct stat *now = nullptr);

// The record's times (nanoseconds kept).
void info_time_triple(const file_info *info, time_triple *times);
// Puts back the access time stat_to_info read before the file was read (the
// modification time is left as it is now): on fd, the
// descriptor the file was read through, or with fd -1 by name (following a
// link only with opt_follow_symlinks or opt_dereference, as stat_to_info
// did); a record of a symbolic link is left alone and gives 0.
int restore_access_time(int fd, const file_info *info);
