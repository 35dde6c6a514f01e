// Extended attributes: carried through archives, neither read from nor set
// on files.
#pragma once

#include "engine/format/fileinfo.h"

// Reads the file's attributes into the record (nothing); true.
bool fetch_xattrs(file_info *info);
// Sets the record's attributes on the file open on fd (any descriptor of it,
// O_PATH included; nothing); true.
bool apply_xattrs(int fd, const file_info *info);
// Frees every entry's name and value, then the array; the pointer becomes
// null. A null list is left alone.
void free_xattr_list(xattr_entry **list);
