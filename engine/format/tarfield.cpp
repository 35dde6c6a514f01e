// Numeric fields of tar headers as the writers fill them.
#include "engine/format/tarfield.h"

#include "engine/format/header.h"
#include "engine/format/props.h"

namespace {

// The largest value of digits octal digits, in the field's own form.
void put_largest_octal(char *field, int digits)
{
    for (int i = 0; i < digits; i++)
        field[i] = '7';
    field[digits] = ' ';
}

}  // namespace

bool format_takes_base256() { return (active_properties.pr_flags & PF_VESK_FAMILY) != 0; }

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
