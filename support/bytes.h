// Byte, string and number routines, and the only access to the error number.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Number parsers: return the position of the first character not used. A value
// that overflows the target type stops the parse at the offending digit, so the
// caller (who accepts only a parse that reached the end) refuses it.
const char *text_to_int64_base(const char *text, int64_t *value, int base);
const char *text_to_int64(const char *text, int64_t *value);
const char *text_to_long_base(const char *text, int32_t *value, int base);
const char *text_to_long(const char *text, int32_t *value);
const char *text_to_int(const char *text, int *value);

// 1 when both are non-null and equal, else 0.
int same_string(const char *a, const char *b);

// Joins the texts (a null ends the list) into buffer, which holds room bytes;
// never writes past it (the result is cut). Returns the position of the final NUL.
char *join_strings(char *buffer, size_t room, ...);

// Overlap-safe copy; returns to + count (to when count <= 0).
void *transfer_bytes(const void *from, void *to, int64_t count);
// Fill with the low byte of value; returns to + count (to when count <= 0).
void *set_bytes(void *to, int64_t count, int value);
// Exchanges the bytes of each of the count / 2 pairs.
void swap_byte_pairs(void *buffer, int64_t count);
// Index of the first differing byte, or count (module cmpbytes).
int64_t find_first_difference(const void *a, const void *b, int64_t count);
// Index of the first non-zero byte, or count (module cmpnullbytes).
int64_t find_first_nonzero(const void *block, int64_t count);

int current_errno();
int exchange_errno(int value);
