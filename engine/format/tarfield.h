// Numeric fields of tar headers as the writers fill them: octal digits while
// the value fits, otherwise base-256 or a stand-in value, never a value cut
// down to the field.
#pragma once

#include <cstdint>

// What a field does with a value its octal digits cannot hold.
enum field_overflow {
    OVERFLOW_REFUSE,   // nothing: the value cannot be written
    OVERFLOW_BASE256,  // base-256 over the whole field (negative values in two's complement)
    OVERFLOW_NEAREST,  // the nearest value the digits hold; an extended header carries the real one
};

// Writes value into a field of width bytes: digits octal digits (pr_fillc in
// front, a blank after) when 0 <= value fits them, else as overflow says.
// False when nothing was written.
bool put_unsigned_field(char *field, int width, int digits, uint64_t value, field_overflow overflow);
bool put_signed_field(char *field, int width, int digits, int64_t value, field_overflow overflow);

// Base-256 in two's complement over all width bytes: negative values begin
// with 0xFF bytes, others with the 0x80 marker. False when width bytes (with
// the marker bit) cannot hold the value.
bool put_signed_base256(char *field, int width, int64_t value);

// Whether the readers of the format in use take base-256 numbers (the own
// and GNU families); the strict layouts (old tar, ustar, pax) do not.
bool format_takes_base256();
