// Sums and roundings of sizes, offsets and counts that come from outside (an
// archive above all): checked, never wrapped. A result that leaves the signed
// 64-bit range is refused (false, *result left alone); the caller takes the
// value as damaged.
#pragma once

#include <cstdint>

inline bool add_checked(int64_t a, int64_t b, int64_t *result)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return false;
    *result = sum;
    return true;
}

// n (not negative) rounded up to a multiple of unit (positive).
inline bool round_up_checked(int64_t n, int64_t unit, int64_t *result)
{
    int64_t sum;
    if (n < 0 || unit <= 0 || !add_checked(n, unit - 1, &sum))
        return false;
    *result = sum / unit * unit;
    return true;
}
