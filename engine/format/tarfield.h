// Numeric fields of tar headers: octal digits, base-256 for values the digits
// cannot hold (negative values in two's complement), and what the writers do
// with a value no form holds. Every reader stays within the field's width.
#pragma once

#include <cstdint>

// A size field must hold a value that rounds up to whole blocks.
#include "engine/format/block.h"

// ---- Readers ----
// Leading blanks are skipped, then octal digits are taken up to the first
// other byte or the end of the field (width bytes); no digits read as 0.
// They return false when the value does not fit the result (a bad value).
bool parse_octal(const char *field, int width, uint32_t *result);
// As parse_octal into 64 bits, octal only (no base-256).
bool parse_octal_digits(const char *field, int width, uint64_t *result);
// A number's text: leading blanks, then the bytes up to the first blank or
// NUL (or the field's end); what follows is not looked at. The length of the
// text, leading blanks included.
int octal_text_length(const char *field, int width);
// True when the number's text holds only octal digits after its leading
// blanks: another byte (where no base-256 number stands) is damage, though
// the readers above take the digits up to it.
bool octal_field_clean(const char *field, int width);
// True when the field holds a number: base-256, or octal_field_clean.
bool field_holds_number(const char *field, int width);
// As parse_octal; a field whose first byte has its high bit set is base-256.
bool parse_octal_64(const char *field, int width, uint64_t *result);
bool parse_base256_64(const char *field, int n, uint64_t *result);
// A size or offset: as parse_octal_64, but a value above the signed 64-bit
// range (a base-256 field holding a negative number), or one that cannot be
// rounded up to whole blocks, is bad: false, *result 0.
bool parse_size_field(const char *field, int width, int64_t *result);
// A time: as parse_size_field, but a first byte 0xFF marks a negative value in
// two's complement over the whole field. False (*result 0) for a value outside
// the signed 64-bit range: it must not wrap round to another time.
bool parse_time_field(const char *field, int width, int64_t *result);

// ---- Writers ----
// True when value has at most n octal digits.
bool octal_fits(uint64_t value, int n);
// n digits right-aligned in bytes 0 to n - 1, filled in front with pr_fillc,
// a blank at byte n; later bytes are left alone. A value that needs more than
// n digits is not written (the field is left alone): false.
bool format_octal(char *field, uint32_t value, int n);
// Octal while the value fits n digits, else base-256 over the whole field of
// width bytes (width 0: n + 1 bytes, as for 12-byte fields with 11 digits;
// 8-byte fields with 6 digits pass 8); false (field left alone) when not even
// base-256 holds it.
bool format_octal_64(char *field, uint64_t value, int n, int width = 0);
bool format_base256_64(char *field, uint64_t value, int n);
// Base-256 in two's complement over all width bytes: negative values begin
// with 0xFF bytes, others with the 0x80 marker. False when width bytes (with
// the marker bit) cannot hold the value.
bool put_signed_base256(char *field, int width, int64_t value);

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

// Whether the readers of the format in use take base-256 numbers (the own
// and GNU families); the strict layouts (old tar, ustar, pax) do not.
bool format_takes_base256();
