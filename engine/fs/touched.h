// The file systems an extraction made or changed anything on: a durable
// run syncs each of them once at its end, after the last times it set.
// Nearly always one file system, the root's (the directory the run works
// in, beneath_root), which is synced through the root and kept apart: a
// device met already costs only a comparison; another one an entry with a
// descriptor of its own to sync it through.
#pragma once

#include <sys/types.h>

// Something the run made or set lies on the file system device (0: unknown,
// passed over); fd: a descriptor on it, a directory's (O_PATH allowed) or
// an open file's, copied only where the device is new. Nothing is kept
// with opt_no_fsync.
void note_file_system(dev_t device, int fd);
// Syncs each file system but the root's noted since the last call once,
// and forgets them (the root is learned afresh at the next device met):
// every file system where one could not be synced through its own
// descriptor, or where more were noted than are kept. False (the error
// number set) when a sync failed.
bool sync_noted_file_systems();
// Closes what is kept and forgets every file system noted, unsynced (a run
// that ended early, or a fresh run state).
void forget_noted_file_systems();
