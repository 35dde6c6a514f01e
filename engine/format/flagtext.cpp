// File flags as text: no flag name is known on this host.
#include "engine/format/flagtext.h"

char *fflags_to_text(const file_info *, char *buffer)
{
    buffer[0] = '\0';
    return buffer;
}

void text_to_fflags(file_info *info, char *)
{
    // No flag name is known here: every name of the list is passed over.
    info->f_fflags = 0;
}
