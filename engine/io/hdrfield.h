// The numeric fields of the header just read: a damaged one is said with
// that header's block and counted as damage.
#pragma once

#include <cstdint>

// A field whose value cannot be read: said, counted; the layout reads it
// as 0.
void bad_field(const char *what);
// A field with a byte that is no digit: said once for the field (its width
// bytes of text, shown escaped) and counted; the value stays as read.
void bad_digits(const char *what, const char *field, int width);
// A size field of a header that the layout's decoder does not read (a long
// name, an extended header, a sparse map): a byte that is no digit is said
// and counted as in a member's header, and the value is parsed. False when
// no size can be read (*value 0).
bool read_size_field(const char *field, int width, const char *what, int64_t *value);
