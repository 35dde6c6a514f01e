// Recognising the header type of an archive by its first block.
#include "engine/format/detect.h"

#include <cstring>

#include "engine/format/header.h"
#include "engine/format/props.h"
#include "support/bytes.h"

header_type detect_header_type(const unsigned char *block, bool no_swap)
{
    // One row of each family: its recogniser tells every type of the family.
    static const format_routines *const families[] = {&old_tar_routines, &bar_routines, &cpio_routines};
    for (const format_routines *family : families) {
        header_type type = family->recognise(block);
        if (type != HT_UNDEFINED)
            return type;
    }
    if (no_swap)
        return HT_UNDEFINED;
    unsigned char swapped[TAR_BLOCK_SIZE];
    memcpy(swapped, block, TAR_BLOCK_SIZE);
    swap_byte_pairs(swapped, TAR_BLOCK_SIZE);
    return -detect_header_type(swapped, true);
}
