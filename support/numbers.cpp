// Number parsers, string helpers, block copy and fill, and the error number.
#include "support/bytes.h"

#include <cstdarg>
#include <cstring>

// Shared body of the number parsers: magnitude is collected unsigned and
// checked against the limit of the signed type (one more for negatives).
static const char *parse_number(const char *text, uint64_t max_positive, int64_t *value, int base)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // Base 0 picks the base from the prefix after the sign: "0x" or "0X" gives 16, a lone leading
    // "0" gives 8, anything else 10, so "012" reads as 10 and "0" alone reads as 0.
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
            p++;
        } else {
            base = 10;
        }
    }
    // A negative number may reach one past the positive maximum, so "-2147483648" fits when
    // max_positive is INT32_MAX.
    uint64_t limit = negative ? max_positive + 1 : max_positive;
    uint64_t magnitude = 0;
    for (;; p++) {
        int digit;
        char c = *p;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        uint64_t b = static_cast<uint64_t>(base);
        // This tests magnitude * b + digit > limit without overflowing; on overflow the scan stops
        // and the returned pointer is left at that digit, so callers see unread text.
        if (magnitude > (limit - static_cast<uint64_t>(digit)) / b)
            break;  // would overflow: stop at this digit
        magnitude = magnitude * b + static_cast<uint64_t>(digit);
    }
    // Two's complement negation of the magnitude fits, limit included.
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    // The pointer is just past the last digit taken; with no digits it stands after any blanks,
    // sign or prefix, and the value is 0.
    return p;
}

const char *text_to_int64_base(const char *text, int64_t *value, int base)
{
    return parse_number(text, INT64_MAX, value, base);
}

const char *text_to_int64(const char *text, int64_t *value) { return text_to_int64_base(text, value, 0); }

const char *text_to_long_base(const char *text, int32_t *value, int base)
{
    int64_t v;
    const char *end = parse_number(text, INT32_MAX, &v, base);
    *value = static_cast<int32_t>(v);
    return end;
}

const char *text_to_long(const char *text, int32_t *value) { return text_to_long_base(text, value, 0); }

const char *text_to_int(const char *text, int *value)
{
    int32_t v;
    const char *end = text_to_long(text, &v);
    *value = v;
    return end;
}

int same_string(const char *a, const char *b)
{
    // A null pointer on either side, even both, counts as unequal.
    if (!a || !b)
        return 0;
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

char *join_strings(char *buffer, size_t room, ...)
{
    if (room == 0)
        return buffer;
    char *out = buffer;
    // The variable list must end with a null pointer; text beyond room - 1 bytes is dropped, so
    // room 4 with "ab" and "cd" yields "abc".
    char *last = buffer + room - 1;  // place kept for the final NUL
    va_list ap;
    va_start(ap, room);
    for (const char *text = va_arg(ap, const char *); text; text = va_arg(ap, const char *)) {
        while (*text && out < last)
            *out++ = *text++;
    }
    va_end(ap);
    *out = '\0';
    // The result points at the terminating NUL, where a later join can continue.
    return out;
}

void *transfer_bytes(const void *from, void *to, int64_t count)
{
    if (count <= 0)
        return to;
    // memmove allows overlapping ranges; the end of the destination is returned.
    std::memmove(to, from, static_cast<size_t>(count));
    return static_cast<char *>(to) + count;
}

void *set_bytes(void *to, int64_t count, int value)
{
    if (count <= 0)
        return to;
    // Only the low byte of value is written.
    std::memset(to, value & 0xff, static_cast<size_t>(count));
    return static_cast<char *>(to) + count;
}

void swap_byte_pairs(void *buffer, int64_t count)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    // With an odd count the last byte stays in place; count 5 swaps bytes 0 and 1, then 2 and 3.
    for (int64_t i = 0; i + 1 < count; i += 2) {
        unsigned char t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

int current_errno() { return errno; }

int exchange_errno(int value)
{
    // The previous value is returned so a caller can restore it later.
    int old = errno;
    errno = value;
    return old;
}
