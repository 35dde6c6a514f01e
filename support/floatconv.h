// Decimal text to double and double to decimal digits, both correctly rounded,
// and the text forms of the format engine's "e", "f" and "g" conversions.
//
// Digit texts: digits d1 d2 ... with decimal position p stand for 0.d1d2...
// times 10^p. Infinities and NaNs give the texts "Infinity" and "NaN" with the
// position float_special_position; zero gives "0" with position 1.
//
// Not reentrant: a digit text stays valid until the next call of
// double_to_digits, e_digits or f_digits.
#pragma once

// Decimal position of the texts "Infinity" and "NaN".
constexpr int float_special_position = 9999;

// The strtod contract with this library's rules: white space, an optional sign,
// digits with the locale's decimal-point character, an optional exponent
// (written exponents beyond 19999 count as 19999). Overflow and underflow set
// the error number to ERANGE and give infinity or zero with the sign. Text with
// no number gives zero (negative after a "-") and leaves the end at the start.
// No hexadecimal, infinity or NaN words. end may be null.
double text_to_double(const char *text, const char **end);

// Digits of a double. Modes (outside 0-9 counts as 0):
//   0  shortest text that reads back as the value (a text exactly halfway to a
//      neighbour reads back when the significand is even)
//   1  as 0, but a text exactly halfway never counts
//   2  max(1, ndigits) significant digits, correctly rounded (ties to even)
//   3  through ndigits places after the decimal point (may be negative)
//   4, 5  as 2, 3, but the mode 1 text when that one is no longer
//   6-9   modes 2-5 computed on exact integers only, without the fast path
// Trailing zeros are removed; a value that rounds away entirely in mode 3 gives
// "0" with position 1. sign is 1 when the sign bit is set (zero and NaN too).
const char *double_to_digits(double value, int mode, int ndigits, int *decimal_position, int *sign,
                             const char **end);

// Exactly ndigits significant digits (at least one), zeros appended.
const char *e_digits(double value, int ndigits, int *decimal_position, int *sign);
// Digits through ndigits places after the point, zeros appended; a zero value
// has position 0 and ndigits zeros.
const char *f_digits(double value, int ndigits, int *decimal_position, int *sign);

// The text forms; each writes a NUL-terminated text into buffer. The caller
// provides room for the whole text: at most precision + 12 characters for the
// "e" and "g" forms, precision + 312 for the "f" form, or width + 1 when larger.
// Infinities and NaNs are written as their words ("Infinity", "-Infinity",
// "NaN", "-NaN"), never padded with digits.
char *format_g_style(double value, int ndigits, char *buffer);
int format_e_style(char *buffer, double value, int width, int precision);
int format_f_style(char *buffer, double value, int width, int precision);

// Hook for values that a build wants to write itself; handles none: returns 0
// and writes nothing.
int format_special_value(char *buffer, double value);
