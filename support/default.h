// Defaults-file reader: the text after a key on the first line that begins with it.
#pragma once

#include <cstdio>

// The one open defaults file, or null.
extern FILE *default_file;

// Closes the current file and opens name (null: only closes). 0, or -1 when
// name cannot be opened (no file is then current).
int open_default_file(const char *name);
// Closes the current file: the close's result, or 0 when none was open.
int close_default_file();
void rewind_default_file();
// The value after key (which includes its "=") on the first matching line of
// the file, or null. The text lives in a static buffer until the next lookup.
const char *find_default_entry(const char *key);
// The same, searching on from the current position.
const char *find_next_default_entry(const char *key);
// Accepts any request and changes nothing; returns 0.
int control_default_file(int request, ...);
