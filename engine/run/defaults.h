// Settings from the defaults file: FIFO size keys and archive device entries.
#pragma once

#include <cstdint>

// name, or the default defaults file "/etc/default/vesk" when name is null.
const char *defaults_file_name(const char *name);
// 0 when the defaults file is open.
int open_defaults_file(const char *name);
// Reads VESK_FIFOSIZE= / VESK_FIFOSIZE_MAX= into *size (null: nothing stored).
void read_fifo_size_defaults(int64_t *size, const char *name);
// Reads the archive entry with the key ("archive0=" with its digit); true when
// device, block size and volume size were taken.
bool read_archive_entry(const char *key, const char *name);
