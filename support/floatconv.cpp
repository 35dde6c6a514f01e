// Decimal text to double, and the text forms of the "e", "f" and "g"
// conversions on the digit generator. from_chars is the correctly rounded
// engine under the scanner.
#include "support/floatconv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Digits beyond these never change a rounding, only whether anything nonzero
// followed (a double's exact expansion has at most 767 significant digits).
constexpr int max_significant = 800;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Significant digits as read: the first max_significant are kept, later ones
// only tell whether any was nonzero (which is all rounding needs of them).
struct digit_collector {
    char kept[max_significant + 1];
    int count;
    bool nonzero_dropped;
};

void collect_digit(digit_collector *dc, char c)
{
    if (dc->count < max_significant)
        dc->kept[dc->count++] = c;
    else if (c != '0')
        dc->nonzero_dropped = true;
}

// Exponent after "e": leading zeros skipped, more than 8 further digits or a
// value above 19999 count as 19999. Returns the position behind it, or null
// when no digit follows.
const char *read_exponent(const char *p, int *exponent)
{
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!is_digit(*p))
        return nullptr;
    while (*p == '0')
        p++;
    int value = 0;
    int digits = 0;
    for (; is_digit(*p); p++, digits++)
        if (digits < 8)
            value = value * 10 + (*p - '0');
    if (digits > 8 || value > 19999)
        value = 19999;
    *exponent = negative ? -value : value;
    return p;
}

// The collected digits times 10^(position - count) through from_chars.
double scale_digits(digit_collector *dc, int64_t position, bool *out_of_range)
{
    char text[max_significant + 16];
    int n = dc->count;
    std::memcpy(text, dc->kept, static_cast<size_t>(n));
    if (dc->nonzero_dropped)
        text[n++] = '1';
    int64_t exponent = std::clamp<int64_t>(position - n, -99999, 99999);
    char *end = text + n;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, exponent).ptr;
    double value = 0;
    auto r = std::from_chars(text, end, value);
    *out_of_range = r.ec == std::errc::result_out_of_range;
    return value;
}

}  // namespace

double text_to_double(const char *text, const char **end)
{
    const char *p = text;
    while (is_blank(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    const char *point_text = localeconv()->decimal_point;
    char point = point_text && *point_text ? *point_text : '.';

    digit_collector dc;
    dc.count = 0;
    dc.nonzero_dropped = false;
    bool any_digit = false;
    int64_t position = 0;  // decimal position of the first significant digit
    bool significant = false;
    for (; *p == '0'; p++)
        any_digit = true;
    for (; is_digit(*p); p++, position++) {
        collect_digit(&dc, *p);
        significant = any_digit = true;
    }
    if (*p == point) {
        const char *q = p + 1;
        int64_t held_zeros = 0;  // fraction zeros count only before a nonzero digit
        for (; is_digit(*q); q++) {
            any_digit = true;
            if (*q == '0') {
                if (significant)
                    held_zeros++;
                else
                    position--;
                continue;
            }
            for (; held_zeros > 0; held_zeros--)
                collect_digit(&dc, '0');
            collect_digit(&dc, *q);
            significant = true;
        }
        if (any_digit)
            p = q;
    }
    if (!any_digit) {
        if (end)
            *end = text;
        return negative ? -0.0 : 0.0;
    }
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char *behind = read_exponent(p + 1, &exponent);
        if (behind)
            p = behind;
    }
    if (end)
        *end = p;
    if (!significant)
        return negative ? -0.0 : 0.0;

    position += exponent;
    bool out_of_range = false;
    double value = scale_digits(&dc, position, &out_of_range);
    if (out_of_range) {
        errno = ERANGE;
        value = position > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

int format_special_value(char *, double) { return 0; }

namespace {

// "e", the exponent's sign and at least two digits (three from 100 on).
char *put_exponent(char *p, int x)
{
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    if (x < 0)
        x = -x;
    if (x >= 100)
        *p++ = static_cast<char>('0' + x / 100);
    *p++ = static_cast<char>('0' + x / 10 % 10);
    *p++ = static_cast<char>('0' + x % 10);
    return p;
}

char *put_text(char *p, const char *text, size_t n)
{
    std::memcpy(p, text, n);
    return p + n;
}

// Ends the text at p and moves it right behind blanks up to width.
int finish_field(char *buffer, char *p, int width)
{
    *p = '\0';
    int len = static_cast<int>(p - buffer);
    if (width > len) {
        std::memmove(buffer + (width - len), buffer, static_cast<size_t>(len) + 1);
        std::memset(buffer, ' ', static_cast<size_t>(width - len));
        len = width;
    }
    return len;
}

}  // namespace

int format_e_style(char *buffer, double value, int width, int precision)
{
    int special = format_special_value(buffer, value);
    if (special > 0)
        return special;
    precision = std::clamp(precision, 0, INT_MAX - 1);
    int position, sign;
    const char *digits = e_digits(value, precision + 1, &position, &sign);
    char *p = buffer;
    if (sign)
        *p++ = '-';
    if (!std::isfinite(value))
        return finish_field(buffer, put_text(p, digits, std::strlen(digits)), width);
    *p++ = digits[0];
    *p++ = '.';
    p = put_text(p, digits + 1, std::min(std::strlen(digits + 1), static_cast<size_t>(precision)));
    return finish_field(buffer, put_exponent(p, position - 1), width);
}

int format_f_style(char *buffer, double value, int width, int precision)
{
    int special = format_special_value(buffer, value);
    if (special > 0)
        return special;
    precision = std::max(precision, 0);
    int position, sign;
    const char *digits = f_digits(value, precision, &position, &sign);
    char *p = buffer;
    if (sign)
        *p++ = '-';
    if (!std::isfinite(value))
        return finish_field(buffer, put_text(p, digits, std::strlen(digits)), width);
    if (position > 0) {
        p = put_text(p, digits, static_cast<size_t>(position));
        digits += position;
    } else {
        *p++ = '0';
    }
    *p++ = '.';
    int places = 0;
    if (position < 0) {
        places = std::min(precision, -position);
        std::memset(p, '0', static_cast<size_t>(places));
        p += places;
    }
    for (; places < precision && *digits; places++)
        *p++ = *digits++;
    return finish_field(buffer, p, width);
}

char *format_g_style(double value, int ndigits, char *buffer)
{
    int position, sign;
    const char *digits = e_digits(value, ndigits, &position, &sign);
    char *p = buffer;
    if (sign)
        *p++ = '-';
    if (!std::isfinite(value)) {
        std::strcpy(p, digits);
        return buffer;
    }
    int n = static_cast<int>(std::strlen(digits));
    while (n > 1 && digits[n - 1] == '0')
        n--;
    if ((position >= 0 && position > n) || position < -3) {
        *p++ = digits[0];
        *p++ = '.';
        p = put_text(p, digits + 1, static_cast<size_t>(n - 1));
        p = put_exponent(p, position - 1);
    } else if (position <= 0) {
        p = put_text(p, "0.", 2);
        std::memset(p, '0', static_cast<size_t>(-position));
        p = put_text(p + -position, digits, static_cast<size_t>(n));
    } else {
        p = put_text(p, digits, static_cast<size_t>(position));
        if (n > position) {
            *p++ = '.';
            p = put_text(p, digits + position, static_cast<size_t>(n - position));
        }
    }
    *p = '\0';
    return buffer;
}
