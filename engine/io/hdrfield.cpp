// The numeric fields of the header just read, damage said and counted.
#include "engine/io/hdrfield.h"

#include "engine/format/tarfield.h"
#include "engine/io/buffer.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

void bad_field(const char *what)
{
    error_code(-1, "Bad %s field in header at: %lld, read as 0.\n", what, (long long)current_header_block());
    count_damage();
}

void bad_digits(const char *what, const char *field, int width)
{
    error_code(-1, "Bad %s field in header at: %lld: '%s' is not a number.\n", what,
               (long long)current_header_block(), shown_field(field, (size_t)width));
    count_damage();
}

bool read_size_field(const char *field, int width, const char *what, int64_t *value)
{
    // Only the part of the field that octal_text_length measures is shown in the message, not all
    // width bytes.
    if (!field_holds_number(field, width))
        bad_digits(what, field, octal_text_length(field, width));
    // Bad digits are reported but do not stop the parse: the value is still taken as
    // parse_size_field reads it, and only its result decides failure.
    return parse_size_field(field, width, value);
}
