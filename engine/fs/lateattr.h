// Attributes set late: what an extracted object gets once its data, or its
// contents, are in place. Each goes through a descriptor of the object itself
// (any kind, O_PATH included), never through its name, and every road that
// sets one comes through set_late_attributes:
// - the attribute step of a member (set_attributes_fd): a regular file's
//   from its own data writer (mdata) once its data is written, any other
//   object's at its place; extended attributes, flags and, when they are due
//   then, the member's times;
// - the sync window (syncq): a file's times once its data is on the disk;
// - the sparse writer (mdata, a file written through a stream): the times
//   after the file's own sync;
// - the directory records at the end (dirtime): a directory's mode and times
//   once its contents are extracted;
// - cut files (mark_incomplete, from the data writer and from the exit
//   handler that names a file a fatal error cut): times 0, the mark of a file
//   not whole, which the next run replaces; a file whose close failed after
//   it got its times gets them by name (mark_incomplete_at_name), its
//   descriptor being gone;
// - a file that takes its name without its member's attributes (cut short,
//   a link copy; extobj): the mode it would have been made with, or its
//   owner's bits alone where others could read it, uncounted.
// Owners, and the modes of other objects, are set at once where their member
// is made (set_attributes_fd), before any of these.
#pragma once

#include <ctime>

struct file_info;

// What one step sets; what is null or -1 is left as it is.
struct late_attributes {
    int mode;                      // permission bits
    const file_info *info;         // its extended attributes and flags, as the options ask
    const struct timespec *times;  // access, modification (UTIME_NOW and UTIME_OMIT taken)
    const char *name;              // the object's, for the counts; null: nothing is counted
};

// The steps whose failure was counted.
enum : unsigned { LATE_MODE_FAILED = 1, LATE_TIMES_FAILED = 2 };

// Sets what late asks on fd, in the order of its fields. A failed mode or
// times is counted under the name ("SETMODE", "SETTIME") unless the
// error-control file hides it; the failures counted come back, errno that of
// the last failed call. No call is made for what is left.
unsigned set_late_attributes(int fd, const late_attributes &late);
