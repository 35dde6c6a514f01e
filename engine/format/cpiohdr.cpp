// cpio header layouts.
#include "engine/format/cpiohdr.h"

#include <cstring>

#include "engine/format/props.h"
#include "support/diag.h"

header_type cpio_binary_byte_order(const unsigned char *block)
{
    // The name follows the 26-byte header; its NUL one byte early means that
    // every pair of bytes was exchanged.
    int n = block[20] | block[21] << 8;
    if (n > 257)
        n = block[20] << 8 | block[21];
    if (25 + n < 512 && block[24 + n] == 0 && block[25 + n] != 0)
        return -HT_BIN;
    return HT_BIN;
}

namespace {

header_type cpio_recognise(const unsigned char *block)
{
    if (memcmp(block, "070701", 6) == 0)
        return HT_ASC;
    if (memcmp(block, "070702", 6) == 0)
        return HT_CRC;
    if (memcmp(block, "070707", 6) == 0)
        return HT_CPIO;
    if (block[0] == 0x71 && block[1] == 0xC1)
        return HT_NBIN;
    if (block[0] == 0x71 && block[1] == 0xC2)
        return HT_CRCBIN;
    if ((block[0] == 0x71 && block[1] == 0xC7) || (block[0] == 0xC7 && block[1] == 0x71))
        return cpio_binary_byte_order(block);
    return HT_UNDEFINED;
}

int cpio_trailer(unsigned char *, int) { fatal_code(-1, "%s: not built yet.\n", "write_cpio_trailer"); }

}  // namespace

const format_routines cpio_routines = {"cpio", cpio_recognise, nullptr, nullptr, cpio_trailer};
