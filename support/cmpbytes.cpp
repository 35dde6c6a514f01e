// First differing byte of two blocks, compared a word at a time.
#include "support/bytes.h"

#include <cstring>

int64_t find_first_difference(const void *a, const void *b, int64_t count)
{
    if (count <= 0)
        return count;
    // Equal blocks are the common case: the library's compare is the fastest.
    if (std::memcmp(a, b, (size_t)count) == 0)
        return count;
    const unsigned char *pa = static_cast<const unsigned char *>(a);
    const unsigned char *pb = static_cast<const unsigned char *>(b);
    int64_t i = 0;
    // Groups of 32 bytes as four 8-byte words; unaligned loads through memcpy.
    for (; count - i >= 32; i += 32) {
        uint64_t wa[4], wb[4];
        std::memcpy(wa, pa + i, 32);
        std::memcpy(wb, pb + i, 32);
        if ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3]))
            break;
    }
    for (; count - i >= 8; i += 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa + i, 8);
        std::memcpy(&wb, pb + i, 8);
        if (wa != wb)
            break;
    }
    for (; i < count; i++)
        if (pa[i] != pb[i])
            return i;
    return count;
}
