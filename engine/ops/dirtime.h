// Deferred directory times: writing into a directory changes its times, so an
// extracted directory's times (and, when due, its mode) are kept until the
// extraction is finished: an archive may come back to a directory after
// leaving it, in any order, and every directory still ends with its member's
// times. One record and the normalised name are kept per directory member.
// A record keeps the device and inode of its directory: what stands at the
// name when the record is applied gets it only when it is that very
// directory.
#pragma once

#include <cstdint>

#include "engine/fs/beneath.h"
#include "engine/fs/vesk_unix.h"

struct file_info;

// What is kept for one directory.
struct dirtime_record {
    bool has_times;
    bool has_mode;
    time_triple times;
    uint32_t mode;  // permission bits 07777
    uint64_t dev;   // the directory the record was kept for
    uint64_t ino;
    reach how;  // where its name may lead
};

// Keeps the directory's record (null: nothing). The empty name finishes
// everything still kept, "." included, and starts afresh; "." and "./" name
// the current directory itself.
void dirtime_enter(const char *name, const dirtime_record *record);
// dirtime_enter with the member's times (unless opt_no_restore_mtime) and,
// with opt_same_permissions or FI_DIR_MODE_DUE, its mode; the name leads as
// far as how (its place's) lets it. Fits directory_keeper_fn.
void dirtime_from_info(const char *name, reach how, const file_info *info, uint64_t dev, uint64_t ino);
// Sets the mode, then the times of one directory, reached through its name
// without following a link at its last component, when it still is the
// directory of the record; failures are reported and counted ("SETMODE"
// counted only, "SETTIME" with "Can't set time on '%s'."). A directory that
// is gone or was replaced is left alone.
void dirtime_set(const char *path, const dirtime_record *record);
// Everything still kept, as dirtime_enter(""): the deepest directories
// first, "." last; also before the extraction changes directory
// (change_directory), so that every kept name is finished in its own
// directory.
void dirtime_finish();
// Drops what is kept without setting anything: what an extraction cut short
// left (reset_run_state).
void forget_directory_times();
