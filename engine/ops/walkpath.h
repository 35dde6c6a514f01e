// The directories of the creation walk, each held open while its entries are
// looked at and read: an entry is reached through the directory that was
// looked up, never through a name that may lead elsewhere by now.
//
// The descriptors stay within a budget (the host's limit of open files less
// ten); where it runs out, the outermost open directory is closed, and
// reopened later beneath the nearest open one above it, one name at a time,
// and known again by its device and inode.
#pragma once

#include <cstdint>

struct file_info;

// Where a file lies: within a directory of the walk path (its level) and
// named base there, or within the working directory (level -1, base the
// file argument's whole name). follow: a file argument looked up through a
// symbolic link, whose file is then read through the link as well.
struct file_place {
    int level;
    const char *base;
    bool follow = false;
};

// The directory a place lies in, for the *at calls: AT_FDCWD for level -1,
// else the level's descriptor, reopened when the budget closed it; -1 when
// it cannot be reopened (reported; the walk of that directory ends).
int place_dirfd(const file_place &place);

// Opens the directory info describes at place (through a symbolic link only
// with follow) as the next level of the walk path, and makes sure that it is
// that directory; stream: its entries are read one by one through a
// directory stream. The new level, or -1 (reported, class "OPEN").
int open_walk_level(const file_place &place, const char *name, const file_info *info, bool follow,
                    bool stream);
// Closes the last level of the walk path.
void close_walk_level(int level);
// The descriptor of a level (see place_dirfd).
int walk_level_fd(int level);
// The next entry of a level opened with stream ("." and ".." passed over;
// the name lasts until the next call), its stream reopened and put back
// where it stood when needed. Null at the end, when the reading fails
// (*failed set, errno telling why) or when the stream cannot be put back
// (reported).
const char *next_walk_entry(int level, bool *failed);
// True when the directory dev/ino is a level of the walk path.
bool walk_path_holds(uint64_t dev, uint64_t ino);

// A file that is no longer the one that was looked up ("OPEN").
void report_replaced(const char *name);

// Tests: the open-directory budget is taken again from the host's limit of
// open files by the next directory opened.
void reset_open_dir_budget();
// Closes the levels an end of the run left open and takes the budget again
// (reset_run_state).
void forget_walk_path();
