// First non-zero byte of a block, scanned a word at a time.
#include "support/bytes.h"

#include <cstring>

int64_t find_first_nonzero(const void *block, int64_t count)
{
    // A zero or negative count comes back unchanged.
    if (count <= 0)
        return count;
    const unsigned char *p = static_cast<const unsigned char *>(block);
    int64_t i = 0;
    // The word loops only find the first non-zero group, and the byte loop finds the index: a
    // non-zero byte 37 stops both loops at 32, then 37 is returned.
    for (; count - i >= 32; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if (w[0] | w[1] | w[2] | w[3])
            break;
    }
    for (; count - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            break;
    }
    for (; i < count; i++)
        if (p[i])
            return i;
    return count;
}
