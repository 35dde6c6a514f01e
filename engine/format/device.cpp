// Device numbers.
#include "engine/format/device.h"

#include <sys/sysmacros.h>

#include "support/diag.h"

int dev_minorbits;
int dev_minor_mask;

const uint32_t minor_mask_table[33] = {
    0x0,       0x1,       0x3,        0x7,        0xF,        0x1F,       0x3F,     0x7F,      0xFF,
    0x1FF,     0x3FF,     0x7FF,      0xFFF,      0x1FFF,     0x3FFF,     0x7FFF,   0xFFFF,    0x1FFFF,
    0x3FFFF,   0x7FFFF,   0xFFFFF,    0x1FFFFF,   0x3FFFFF,   0x7FFFFF,   0xFFFFFF, 0x1FFFFFF, 0x3FFFFFF,
    0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

void init_minor_bits(int debug)
{
    int n = 0;
    uint64_t v = 1;
    // Shifts a single bit upward and stops at the first bit that minor() does not hand back
    // unchanged; n then counts the low bits kept, with bit 0 taken as kept. If minor() keeps bits
    // 0 to 7, v = 256 fails and n = 8. The bound 32 keeps n inside the table.
    do {
        n++;
        v <<= 1;
    } while (n < 32 && minor(v) == v);
    dev_minorbits = n;
    dev_minor_mask = (int)minor_mask_table[n];
    if (debug)
        print_stderr("dev_minorbits:    %d\n", dev_minorbits);
}

void forget_minor_bits()
{
    dev_minorbits = 0;
    dev_minor_mask = 0;
}

uint64_t host_device(uint32_t major_no, uint32_t minor_no) { return makedev(major_no, minor_no); }

uint32_t host_major(uint64_t dev) { return major(dev); }

uint32_t host_minor(uint64_t dev) { return minor(dev); }

void split_packed_device(uint64_t packed, int minorbits, uint64_t *major_no, uint32_t *minor_no)
{
    // Clamping keeps the table index and the shift in range; minorbits 0 gives minor 0 and the
    // whole value as major.
    if (minorbits < 0)
        minorbits = 0;
    if (minorbits > 32)
        minorbits = 32;
    *minor_no = (uint32_t)(packed & minor_mask_table[minorbits]);
    *major_no = packed >> minorbits;
}

bool pack_device(uint64_t major_no, uint32_t minor_no, int minorbits, uint64_t *packed)
{
    // Unlike the split, a width of 0 is refused here.
    if (minorbits < 1 || minorbits > 32 || (minor_no & ~minor_mask_table[minorbits]) != 0)
        return false;
    // With minorbits 8, a major above 2^56 - 1 would lose top bits in the shift.
    if (major_no > (UINT64_MAX >> minorbits))
        return false;
    *packed = major_no << minorbits | minor_no;
    return true;
}
