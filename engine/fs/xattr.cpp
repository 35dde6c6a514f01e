// Extended attributes: only carried through archives.
#include "engine/fs/xattr.h"

#include <cstdlib>

// Leaves the record untouched; returning true lets callers go on as if the attributes had been
// read.
bool fetch_xattrs(file_info *) { return true; }

bool apply_xattrs(int, const file_info *) { return true; }

void free_xattr_list(xattr_entry **list)
{
    if (!*list)
        return;
    // The array must end with an entry whose name is null; the loop stops there without freeing
    // that entry's value.
    for (xattr_entry *entry = *list; entry->name; entry++) {
        free(entry->name);
        free(entry->value);
    }
    free(*list);
    *list = nullptr;
}
