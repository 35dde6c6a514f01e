// The own volume record: the values this run writes and checks volumes
// against. The record itself and its read copy: engine/format/volrecord.
#pragma once

#include "engine/format/volrecord.h"

extern volume_info *own_volinfo_ptr;

// Sets up the own record; once, after the archive is open and the header type
// is set.
void init_volume_info();
// The own record as a new process has it (a fresh run state).
void forget_own_volume_info();
// Once per run: the own record takes over the values read from the archive.
void adopt_volume_info(const volume_info *read);
// In verbose mode, one line per valid field on the verbose stream.
void print_volume_info(const volume_info *info);
