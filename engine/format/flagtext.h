// File flags as text, the form of a "KORVAN.fflags" record: a comma-separated
// list of flag names. This host knows no flag name (f_fflags is always 0);
// getting and setting a file's flags is engine/fs/fflags.
#pragma once

#include "engine/format/fileinfo.h"

// The flags as a comma-separated text into buffer (empty); returns buffer.
char *fflags_to_text(const file_info *info, char *buffer);
// Parses a comma-separated list of flag names into f_fflags (0); the text
// is left as it was.
void text_to_fflags(file_info *info, char *text);
