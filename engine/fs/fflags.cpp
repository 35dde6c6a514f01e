// File flags: none on this host.
#include "engine/fs/fflags.h"

#include <cstring>

void fetch_fflags(file_info *info) { info->f_fflags = 0; }

void apply_fflags(const file_info *) {}

char *fflags_to_text(const file_info *, char *buffer)
{
    buffer[0] = '\0';
    return buffer;
}

void text_to_fflags(file_info *info, char *text)
{
    // No flag name is known here; every name of the list is passed over.
    info->f_fflags = 0;
    for (char *name = text; name;) {
        char *comma = strchr(name, ',');
        name = comma ? comma + 1 : nullptr;
    }
}
