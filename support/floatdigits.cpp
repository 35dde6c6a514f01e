// The digit generator. The standard library's to_chars gives the correctly
// rounded digits; an exact decimal expansion of binary values (integers in base
// 10^9) covers what it does not offer: the shortest text that refuses halfway
// points, rounding to tens and above, and the modes that skip the fast path.
#include "support/floatconv.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A positive decimal 0.d1d2... times 10^point: d1 is not 0 and there are no
// trailing zeros. Empty digits stand for zero.
struct decimal {
    std::string digits;
    int point;
};

// A double's exact expansion has at most 767 significant digits and 1074
// places after the point: asking for more only adds zeros.
constexpr int max_significant = 800;
constexpr int max_places = 1100;
constexpr int min_places = -400;  // rounds every finite double to zero

void strip_trailing_zeros(std::string *digits)
{
    size_t last = digits->find_last_not_of('0');
    digits->resize(last == std::string::npos ? 0 : last + 1);
}

// ---- Exact expansion ----

constexpr uint32_t word_base = 1000000000;

void multiply_words(std::vector<uint32_t> *words, uint32_t factor)
{
    uint64_t carry = 0;
    for (uint32_t &w : *words) {
        uint64_t x = static_cast<uint64_t>(w) * factor + carry;
        w = static_cast<uint32_t>(x % word_base);
        carry = x / word_base;
    }
    for (; carry; carry /= word_base)
        words->push_back(static_cast<uint32_t>(carry % word_base));
}

// m times 2^e exactly (m > 0); for e < 0 that is m times 5^-e, times 10^e.
decimal dyadic_to_decimal(uint64_t m, int e)
{
    std::vector<uint32_t> words;
    for (; m; m /= word_base)
        words.push_back(static_cast<uint32_t>(m % word_base));
    int scale = 0;
    if (e >= 0) {
        for (; e >= 29; e -= 29)
            multiply_words(&words, 1u << 29);
        multiply_words(&words, 1u << e);
    } else {
        scale = e;
        int n = -e;
        for (; n >= 13; n -= 13)
            multiply_words(&words, 1220703125u);  // 5^13
        uint32_t factor = 1;
        while (n-- > 0)
            factor *= 5;
        multiply_words(&words, factor);
    }
    decimal d;
    d.digits = std::to_string(words.back());
    for (size_t i = words.size() - 1; i-- > 0;) {
        char chunk[9];
        uint32_t w = words[i];
        for (int j = 8; j >= 0; j--, w /= 10)
            chunk[j] = static_cast<char>('0' + w % 10);
        d.digits.append(chunk, 9);
    }
    d.point = static_cast<int>(d.digits.size()) + scale;
    strip_trailing_zeros(&d.digits);
    return d;
}

// A positive finite double as m times 2^e; the gap below is half the gap above
// at a power of two that is not the smallest normal.
struct binary_parts {
    uint64_t m;
    int e;
    bool lower_gap_halved;
};

binary_parts split_double(double v)
{
    uint64_t bits = std::bit_cast<uint64_t>(v);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    int field = static_cast<int>(bits >> 52 & 0x7ff);
    if (field == 0)
        return {fraction, -1074, false};
    return {fraction | uint64_t{1} << 52, field - 1075, fraction == 0 && field > 1};
}

decimal exact_decimal(double v)
{
    binary_parts b = split_double(v);
    return dyadic_to_decimal(b.m, b.e);
}

// Both nonzero.
int compare_decimals(const decimal &a, const decimal &b)
{
    if (a.point != b.point)
        return a.point < b.point ? -1 : 1;
    size_t n = std::max(a.digits.size(), b.digits.size());
    for (size_t i = 0; i < n; i++) {
        char ca = i < a.digits.size() ? a.digits[i] : '0';
        char cb = i < b.digits.size() ? b.digits[i] : '0';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// The first n digits of x, with up one unit of the n-th digit more.
decimal cut_digits(const decimal &x, int n, bool up)
{
    decimal r{x.digits.substr(0, static_cast<size_t>(n)), x.point};
    if (up) {
        int i = n - 1;
        while (i >= 0 && r.digits[static_cast<size_t>(i)] == '9')
            r.digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            r.digits[static_cast<size_t>(i)]++;
        } else {
            r.digits.insert(0, 1, '1');
            r.point++;
        }
    }
    strip_trailing_zeros(&r.digits);
    return r;
}

// Sign of (the digits from index n on, read as a fraction) minus one half.
int tail_against_half(const decimal &x, int n)
{
    size_t i = static_cast<size_t>(n);
    if (i >= x.digits.size())
        return -1;
    if (x.digits[i] != '5')
        return x.digits[i] < '5' ? -1 : 1;
    return i + 1 < x.digits.size() ? 1 : 0;
}

bool digit_is_odd(const decimal &x, int n)
{
    return n > 0 && (x.digits[static_cast<size_t>(n - 1)] - '0') % 2;
}

// x rounded to keep digits, ties to the even digit; keep may be 0 or less.
decimal round_decimal(const decimal &x, int keep)
{
    if (keep < 0)
        return decimal{"", 1};
    if (keep >= static_cast<int>(x.digits.size()))
        return x;
    int c = tail_against_half(x, keep);
    return cut_digits(x, keep, c > 0 || (c == 0 && digit_is_odd(x, keep)));
}

// The shortest text strictly between the halfway points around v (or on them,
// when allowed and the significand is even); of two, the nearer.
decimal shortest_exact(double v, bool halfway_reads_back)
{
    binary_parts b = split_double(v);
    decimal x = dyadic_to_decimal(b.m, b.e);
    decimal high = dyadic_to_decimal(2 * b.m + 1, b.e - 1);
    decimal low = b.lower_gap_halved ? dyadic_to_decimal(4 * b.m - 1, b.e - 2)
                                     : dyadic_to_decimal(2 * b.m - 1, b.e - 1);
    bool closed = halfway_reads_back && b.m % 2 == 0;
    for (int n = 1; n < static_cast<int>(x.digits.size()); n++) {
        decimal down = cut_digits(x, n, false);
        decimal up = cut_digits(x, n, true);
        int cd = compare_decimals(down, low);
        int cu = compare_decimals(up, high);
        bool down_ok = cd > 0 || (closed && cd == 0);
        bool up_ok = cu < 0 || (closed && cu == 0);
        if (down_ok && up_ok) {
            int c = tail_against_half(x, n);
            return c > 0 || (c == 0 && digit_is_odd(x, n)) ? up : down;
        }
        if (down_ok)
            return down;
        if (up_ok)
            return up;
    }
    return x;
}

// ---- Fast path: the standard library's digits ----

// Room for the longest text asked: 309 integer digits, the point, max_places.
char scratch[1600];

// "d.ddde+xx" or "de-xx".
decimal from_scientific(const char *p, const char *end)
{
    decimal d;
    for (; p < end && *p != 'e'; p++)
        if (*p != '.')
            d.digits += *p;
    int exponent = 0;
    if (p < end)
        p++;
    if (p < end && *p == '+')
        p++;
    std::from_chars(p, end, exponent);
    d.point = exponent + 1;
    strip_trailing_zeros(&d.digits);
    return d;
}

// "iii.fff" or "iii".
decimal from_fixed(const char *p, const char *end)
{
    decimal d{"", 0};
    bool after_point = false;
    for (; p < end; p++) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        d.digits += *p;
        if (!after_point)
            d.point++;
    }
    size_t lead = d.digits.find_first_not_of('0');
    if (lead == std::string::npos)
        return decimal{"", 1};
    d.digits.erase(0, lead);
    d.point -= static_cast<int>(lead);
    strip_trailing_zeros(&d.digits);
    return d;
}

decimal shortest_fast(double v)
{
    auto r = std::to_chars(scratch, scratch + sizeof scratch, v, std::chars_format::scientific);
    return from_scientific(scratch, r.ptr);
}

decimal significant_digits(double v, int n, bool exact)
{
    if (exact)
        return round_decimal(exact_decimal(v), n);
    auto r = std::to_chars(scratch, scratch + sizeof scratch, v, std::chars_format::scientific, n - 1);
    return from_scientific(scratch, r.ptr);
}

decimal place_digits(double v, int places, bool exact)
{
    if (exact || places < 0) {
        decimal x = exact_decimal(v);
        return round_decimal(x, x.point + places);
    }
    auto r = std::to_chars(scratch, scratch + sizeof scratch, v, std::chars_format::fixed, places);
    return from_fixed(scratch, r.ptr);
}

// v positive and finite.
decimal digits_for_mode(double v, int mode, int ndigits)
{
    bool exact = mode >= 6;
    if (exact)
        mode -= 4;
    int significant = std::clamp(ndigits, 1, max_significant);
    int places = std::clamp(ndigits, min_places, max_places);
    switch (mode) {
    case 1: return shortest_exact(v, false);
    case 2: return significant_digits(v, significant, exact);
    case 3: return place_digits(v, places, exact);
    case 4: {
        decimal s = shortest_exact(v, false);
        return static_cast<int>(s.digits.size()) <= significant ? s
                                                                : significant_digits(v, significant, exact);
    }
    case 5: {
        decimal s = shortest_exact(v, false);
        return static_cast<int>(s.digits.size()) - s.point <= places ? s : place_digits(v, places, exact);
    }
    default: return shortest_fast(v);
    }
}

std::string result_text;  // digits of the last call, padded by e_digits and f_digits
std::string zero_text;    // the zeros that e_digits and f_digits give for zero

}  // namespace

const char *double_to_digits(double value, int mode, int ndigits, int *decimal_position, int *sign,
                             const char **end)
{
    if (mode < 0 || mode > 9)
        mode = 0;
    *sign = std::signbit(value) ? 1 : 0;
    double magnitude = std::fabs(value);
    const char *text;
    if (!std::isfinite(value)) {
        *decimal_position = float_special_position;
        text = std::isinf(value) ? "Infinity" : "NaN";
    } else if (magnitude == 0) {
        *decimal_position = 1;
        text = "0";
    } else {
        decimal d = digits_for_mode(magnitude, mode, ndigits);
        if (d.digits.empty())
            d = decimal{"0", 1};
        result_text = d.digits;
        *decimal_position = d.point;
        text = result_text.c_str();
    }
    if (end)
        *end = text + std::strlen(text);
    return text;
}

namespace {

// The result text (or the zero text for zero) padded with zeros to want digits.
const char *padded_digits(double value, const char *text, int64_t want)
{
    if (!std::isfinite(value))
        return text;  // the words are never padded
    std::string *s = value == 0 ? &zero_text : &result_text;
    if (value == 0)
        s->clear();
    if (want > static_cast<int64_t>(s->size()))
        s->append(static_cast<size_t>(want) - s->size(), '0');
    return s->c_str();
}

}  // namespace

const char *e_digits(double value, int ndigits, int *decimal_position, int *sign)
{
    const char *text = double_to_digits(value, 2, ndigits, decimal_position, sign, nullptr);
    return padded_digits(value, text, std::max(ndigits, 1));
}

const char *f_digits(double value, int ndigits, int *decimal_position, int *sign)
{
    const char *text = double_to_digits(value, 3, ndigits, decimal_position, sign, nullptr);
    if (value == 0)
        *decimal_position = 0;
    return padded_digits(value, text, static_cast<int64_t>(ndigits) + *decimal_position);
}
