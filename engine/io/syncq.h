// Extracted files on their way to the disk. Waiting for each file's sync in
// turn costs most of the time of a durable extraction; instead complete files
// are kept open in a window, and when the window is full a helper thread
// syncs the file system of its oldest file (one journal commit and one flush
// of the device serve them all) while the next window fills: the disk writes
// while the extraction goes on. The window is landed (its files get their
// times and are closed) when the next one is full, at the run's normal end
// and at every end through the exit handlers, before a change of directory
// and before a volume change, and early when the extraction needs it: the
// rules on existing files meet a file that may be one of the window's (its
// times 0 would make any member look newer), or descriptors run out. An
// interrupt (SIGINT), a termination (SIGTERM) or a hang-up ends an
// extraction by the signal, past the exit handlers: the files in flight then
// keep times 0, the safe side, and the next run extracts them again. A file
// system the helper did not sync is synced as the window lands, or, with
// only a few files in the window, each of them on its own. A file has its
// name but times 0 while it waits: only once its data is on the disk does it
// get its member's times, so a run stopped at any moment (a kill, a power
// loss) never leaves a file that looks current without its data, and the
// next run extracts such a file again. A sync of the file system that fails
// (for this file system, since the oldest of the window's files on it was
// opened) turns into a sync of each of its files, so that a failure is said
// under the name of the file it struck, which keeps its times 0; a file
// whose close fails after its times were set is said and gets times 0 by
// its name (close_failed). Nothing else done to a file in flight touches its
// directory (its name is given before it enters the window; the sync, the
// times and the close go through its descriptor), so a directory's kept
// attributes need not wait for it.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "engine/fs/beneath.h"

// Keeps the complete file open on fd, already under its name with times 0
// (on the file system device; 0: unknown, then it is synced on its own),
// until it is synced, then gives it the times (access, modification;
// UTIME_NOW: the time of that moment); name: for a report, and to find the
// file again (as far as how lets it lead) should its close fail. The
// descriptor belongs to the window.
void sync_later(int fd, const char *name, reach how, dev_t device, const struct timespec times[2]);
// Whether a file waits in the window (under its name with times 0).
bool files_in_flight();
// Forgets the windows as before any extraction (reset_run_state): files an
// end of the run left in flight are closed as they stand, with times 0, as
// after a kill; the windows' size is taken again at the next file.
void forget_sync_windows();
// Syncs and closes every file in flight. A file whose sync fails is
// reported under its name, counted as a write problem (unless the
// error-control file hides it) and keeps times 0.
void sync_all_now();
// The last step of a durable extraction, after the last times it sets (the
// files', the directories'): the file system of dir (the directory the run
// wrote into) and every other one the run made or set anything on since the
// last call (note_file_system: the windows' files, and what the extraction
// notes of its other objects) are synced once more each, so that a run that
// ends well has everything it set on the disk: mostly names and times, the
// data being there already. False (the error number set) when a sync failed.
bool commit_file_systems(int dir);
// A file whose close failed after it got its member's times (how a write
// the system could not finish shows itself, where nothing synced it): said
// ("Cannot close") and counted as a write problem under its name unless
// the error-control file hides it, and the file found by its name gets
// times 0 (mark_incomplete_at_name, with the file system device and the
// modification time mtime it was given), so that no rerun takes it for
// current. The error number is that of the close.
void close_failed(const char *name, reach how, dev_t device, const struct timespec *mtime);
// fsync of one file, repeated while interrupted (ten calls at most); EINVAL
// (a descriptor that cannot be synced, such as a pipe) counts as success.
bool sync_file(int fd);
