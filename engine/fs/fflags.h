// File flags. This host has none the engine keeps: the operations keep the
// contract (a defined f_fflags) and do nothing else. The flags as text:
// engine/format/flagtext.
#pragma once

#include "engine/format/fileinfo.h"

// f_fflags := the file's flags (0).
void fetch_fflags(file_info *info);
// Sets the flags of the file open on fd (any descriptor of it, O_PATH
// included) from f_fflags (nothing).
void apply_fflags(int fd, const file_info *info);
