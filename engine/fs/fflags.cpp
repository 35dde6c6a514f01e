// File flags: none on this host.
#include "engine/fs/fflags.h"

void fetch_fflags(file_info *info) { info->f_fflags = 0; }

void apply_fflags(int, const file_info *) {}
