// Extracted files on their way to the disk. Waiting for each file's sync in
// turn costs most of the time of a durable extraction; instead a complete
// file's writeback is started at once and the file kept open in a bounded
// window: the oldest are synced and closed when the window is full, all of
// them before the run ends, before kept directory attributes are set, before
// a change of directory and before a volume change. By then the first syncs
// mostly find their files written, and one journal commit serves many files.
#pragma once

// Starts the writeback of the complete file open on fd and keeps it until
// it is synced (name: for a report). The descriptor belongs to the window.
void sync_later(int fd, const char *name);
// Syncs and closes every file in flight. A file whose sync fails is
// reported under its name, counted as a write problem and gets times 0.
void sync_all_now();
// Files in flight now (for tests).
int files_in_flight();
