// File flags. This host has none the engine keeps: the operations keep the
// contract (a defined f_fflags, a terminated text) and do nothing else.
#pragma once

#include "engine/format/fileinfo.h"

// f_fflags := the file's flags (0).
void fetch_fflags(file_info *info);
// Sets the file's flags from f_fflags (nothing).
void apply_fflags(const file_info *info);
// The flags as a comma-separated text into buffer (empty); returns buffer.
char *fflags_to_text(const file_info *info, char *buffer);
// Parses a comma-separated list of flag names into f_fflags (0); the text
// is left as it was.
void text_to_fflags(file_info *info, char *text);
