// Numeric fields of tar headers: the octal and base-256 readers and writers.
#include "engine/format/tarfield.h"

#include "engine/format/props.h"
#include "support/checked.h"

namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The largest value of digits octal digits, in the field's own form.
void put_largest_octal(char *field, int digits)
{
    for (int i = 0; i < digits; i++)
        field[i] = '7';
    field[digits] = ' ';
}

}  // namespace

// ---- Readers ----

bool parse_octal_digits(const char *field, int width, uint64_t *result)
{
    int i = 0;
    while (i < width && field[i] == ' ')
        i++;
    uint64_t value = 0;
    bool fits = true;
    for (; i < width && is_octal_digit(field[i]); i++) {
        if (value > (UINT64_MAX >> 3))
            fits = false;
        value = (value << 3) | (uint64_t)(field[i] - '0');
    }
    *result = value;
    return fits;
}

int octal_text_length(const char *field, int width)
{
    int i = 0;
    while (i < width && field[i] == ' ')
        i++;
    while (i < width && field[i] != ' ' && field[i] != '\0')
        i++;
    return i;
}

bool field_holds_number(const char *field, int width)
{
    return ((unsigned char)field[0] & 0x80) || octal_field_clean(field, width);
}

bool octal_field_clean(const char *field, int width)
{
    int i = 0;
    while (i < width && field[i] == ' ')
        i++;
    // The number ends at its first blank or NUL: what follows is no part of it.
    for (int end = octal_text_length(field, width); i < end; i++)
        if (!is_octal_digit(field[i]))
            return false;
    return true;
}

bool parse_octal_64(const char *field, int width, uint64_t *result)
{
    if (width > 0 && ((unsigned char)field[0] & 0x80))
        return parse_base256_64(field, width - 1, result);
    return parse_octal_digits(field, width, result);
}

bool parse_octal(const char *field, int width, uint32_t *result)
{
    uint64_t value = 0;
    bool fits = parse_octal_digits(field, width, &value) && value <= UINT32_MAX;
    *result = (uint32_t)value;
    return fits;
}

bool parse_base256_64(const char *field, int n, uint64_t *result)
{
    const unsigned char *bytes = (const unsigned char *)field;
    uint64_t value = 0;
    bool fits = true;
    for (int i = 0; i <= n; i++) {
        unsigned byte = i == 0 ? bytes[0] & 0x7F : bytes[i];
        if (value > (UINT64_MAX >> 8))
            fits = false;
        value = (value << 8) | byte;
    }
    *result = value;
    return fits;
}

namespace {

// A value of the signed 64-bit range: false, *result 0, for any other.
bool parse_signed_range(const char *field, int width, int64_t *result)
{
    uint64_t value = 0;
    bool good = parse_octal_64(field, width, &value) && value <= (uint64_t)INT64_MAX;
    *result = good ? (int64_t)value : 0;
    return good;
}

}  // namespace

bool parse_size_field(const char *field, int width, int64_t *result)
{
    // The data of a member is walked in whole blocks: a size that cannot be
    // rounded up to one is no size any archive holds.
    int64_t blocks;
    if (parse_signed_range(field, width, result) && round_up_checked(*result, TAR_BLOCK_SIZE, &blocks))
        return true;
    *result = 0;
    return false;
}

bool parse_time_field(const char *field, int width, int64_t *result)
{
    const unsigned char *bytes = (const unsigned char *)field;
    if (width <= 0 || bytes[0] != 0xFF)
        return parse_signed_range(field, width, result);
    // Bytes in front of the last eight only extend the sign.
    int from = width > 8 ? width - 8 : 0;
    *result = 0;
    for (int i = 0; i < from; i++)
        if (bytes[i] != 0xFF)
            return false;
    uint64_t value = UINT64_MAX;
    for (int i = from; i < width; i++)
        value = value << 8 | bytes[i];
    if ((int64_t)value >= 0)
        return false;
    *result = (int64_t)value;
    return true;
}

// ---- Writers ----

bool octal_fits(uint64_t value, int n) { return n >= 22 || (n > 0 && (value >> (3 * n)) == 0); }

bool format_octal(char *field, uint32_t value, int n)
{
    return octal_fits(value, n) && format_octal_64(field, value, n);
}

bool format_octal_64(char *field, uint64_t value, int n, int width)
{
    if (!octal_fits(value, n))
        return format_base256_64(field, value, (width > 0 ? width : n + 1) - 1);
    field[n] = ' ';
    int i = n - 1;
    do {
        field[i--] = (char)('0' + (value & 7));
        value >>= 3;
    } while (value);
    for (; i >= 0; i--)
        field[i] = active_properties.pr_fillc;
    return true;
}

bool format_base256_64(char *field, uint64_t value, int n)
{
    if (n < 1 || (n < 8 && (value >> (8 * n)) != 0))
        return false;
    for (int i = n; i >= 1; i--) {
        field[i] = (char)(value & 0xFF);
        value >>= 8;
    }
    field[0] = (char)0x80;
    return true;
}

bool put_signed_base256(char *field, int width, int64_t value)
{
    if (width < 2)
        return false;
    bool negative = value < 0;
    // Readers know a negative value by a first byte 0xFF and a positive one
    // by the marker byte 0x80: the bytes after the first hold the value.
    if (negative && width <= 8 && value < -((int64_t)1 << (8 * (width - 1))))
        return false;
    if (!negative && width <= 8 && value >= (int64_t)1 << (8 * (width - 1)))
        return false;
    uint64_t bits = (uint64_t)value;
    for (int i = width - 1; i >= 0; i--) {
        field[i] = (char)(bits & 0xFF);
        bits = negative ? bits >> 8 | (uint64_t)0xFF << 56 : bits >> 8;
    }
    if (!negative)
        field[0] = (char)((unsigned char)field[0] | 0x80);
    return true;
}

bool put_unsigned_field(char *field, int width, int digits, uint64_t value, field_overflow overflow)
{
    if (octal_fits(value, digits))
        return format_octal_64(field, value, digits);
    switch (overflow) {
    case OVERFLOW_BASE256: return format_base256_64(field, value, width - 1);
    case OVERFLOW_NEAREST: put_largest_octal(field, digits); return true;
    default: return false;
    }
}

bool put_signed_field(char *field, int width, int digits, int64_t value, field_overflow overflow)
{
    if (value >= 0)
        return put_unsigned_field(field, width, digits, (uint64_t)value, overflow);
    switch (overflow) {
    case OVERFLOW_BASE256: return put_signed_base256(field, width, value);
    case OVERFLOW_NEAREST: return format_octal_64(field, 0, digits);
    default: return false;
    }
}

bool format_takes_base256() { return (active_properties.pr_flags & PF_VESK_FAMILY) != 0; }
