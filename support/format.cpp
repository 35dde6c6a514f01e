// The format engine and its sinks.
#include "support/format.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "support/floatconv.h"
#include "support/stream.h"

namespace {

// Room for one conversion's text: up to 64 binary digits of an integer, or a floating text whose
// length the static_assert below ties to max_float_precision.
constexpr int conv_buffer_size = 8192;

enum size_class { SIZE_CHAR, SIZE_SHORT, SIZE_INT, SIZE_LONG, SIZE_64 };
enum conv_class { CONV_SIGNED, CONV_UNSIGNED, CONV_OCTAL, CONV_HEX_LOWER, CONV_HEX_UPPER, CONV_BINARY };

// One conversion being expanded; reset at every "%".
struct conversion_state {
    // The sink and its argument are set once per expansion and are not touched by reset_state, so
    // they serve every conversion of one format.
    put_char_fn put_char;
    void *arg;
    // Also grows by a nested %r expansion's count, so %n reports everything handed out so far.
    int64_t count;  // characters handed out by this expansion
    int left_adjust;
    int flags;  // FL_*
    int width;
    int precision;      // -1: none
    // A nonzero value makes emit_field zero-fill the text up to the precision; emit_integer sets
    // it, while convert_float and reset_state clear it, so for %s the precision cuts the text
    // instead.
    int number_marker;  // -1 while an integer is written (zero fill to the precision)
    char pad;
    const char *prefix;
    int prefix_len;
    char buffer[conv_buffer_size];
};

constexpr int FL_PLUS = 2;
constexpr int FL_BLANK = 4;
constexpr int FL_ALT = 8;

// Resets only the per-conversion settings; put_char, arg and count carry over from one "%" to the
// next.
void reset_state(conversion_state *st)
{
    st->left_adjust = 0;
    st->flags = 0;
    st->width = 0;
    st->precision = -1;
    st->number_marker = 0;
    st->pad = ' ';
    st->prefix = "";
    st->prefix_len = 0;
    st->buffer[0] = '\0';
}

void out(conversion_state *st, int c)
{
    st->put_char(static_cast<unsigned char>(c), st->arg);
    st->count++;
}

void out_repeat(conversion_state *st, int c, int64_t n)
{
    for (; n > 0; n--)
        out(st, c);
}

// Lays out a field of len bytes of text: padding, prefix, zeros to the precision.
int64_t emit_field(const char *text, int64_t len, conversion_state *st)
{
    // Example "%8.5d" of -42: len 2, precision 5 gives 3 zeros, prefix "-" makes field 6, pad 2,
    // output "  -00042"; "%08d" of -42 puts the prefix first, giving "-0000042".
    int64_t zeros = (st->number_marker && len < st->precision) ? st->precision - len : 0;
    int64_t field = len + zeros + st->prefix_len;
    int64_t pad = st->width > field ? st->width - field : 0;
    if (st->pad == '0') {
        for (int i = 0; i < st->prefix_len; i++)
            out(st, st->prefix[i]);
        // With both "-" and "0", no zeros go in front; the padding comes out as spaces at the end
        // instead.
        if (!st->left_adjust)
            out_repeat(st, '0', pad);
    } else {
        if (!st->left_adjust)
            out_repeat(st, ' ', pad);
        for (int i = 0; i < st->prefix_len; i++)
            out(st, st->prefix[i]);
    }
    out_repeat(st, '0', zeros);
    for (int64_t i = 0; i < len; i++)
        out(st, text[i]);
    if (st->left_adjust)
        out_repeat(st, ' ', pad);
    // The width actually produced: the field itself or the requested width, whichever is larger.
    return field + pad;
}

// A text cut to the precision; at most that many bytes are looked at.
int64_t emit_text_field(const char *text, conversion_state *st)
{
    if (!text) {
        static const char null_text[] = "(NULL POINTER)";
        return emit_field(null_text, sizeof null_text - 1, st);
    }
    // strnlen stops at the precision, so a field without a terminating NUL is never read past that
    // many bytes.
    int64_t len = st->precision >= 0 ? static_cast<int64_t>(strnlen(text, static_cast<size_t>(st->precision)))
                                     : static_cast<int64_t>(std::strlen(text));
    return emit_field(text, len, st);
}

// Precision and prefix play no part here; a width of 0 or 1 yields no padding because out_repeat
// does nothing for n <= 0.
int64_t emit_char_field(int c, conversion_state *st)
{
    int64_t w = st->width;
    if (!st->left_adjust)
        out_repeat(st, st->pad, w - 1);
    out(st, c);
    if (st->left_adjust)
        out_repeat(st, ' ', w - 1);
    return w > 1 ? w : 1;
}

// Digits written backwards in front of *start; at least one digit.
char *digits_backwards(uint64_t value, unsigned base, const char *letters, char *start)
{
    // The do-while writes a "0" for a zero value, so the result always has at least one digit.
    do {
        *--start = letters[value % base];
        value /= base;
    } while (value);
    return start;
}

const char lower_digits[] = "0123456789abcdef";
const char upper_digits[] = "0123456789ABCDEF";

// Integer conversion of an already fetched value (raw bits, sign-extended when signed).
void emit_integer(conversion_state *st, uint64_t bits, int is_signed, conv_class conv, bool sign_prefixes)
{
    uint64_t magnitude = bits;
    // "+" and blank apply only to decimal conversions; octal, hex and binary never get a sign
    // prefix.
    sign_prefixes = sign_prefixes && (conv == CONV_SIGNED || conv == CONV_UNSIGNED);
    if (is_signed && static_cast<int64_t>(bits) < 0) {
        // Unsigned negation gives the magnitude even for the most negative value: bits of -5 give
        // 5, and INT64_MIN gives 2^63.
        magnitude = 0 - bits;
        st->prefix = "-";
        st->prefix_len = 1;
    } else if (sign_prefixes && (st->flags & FL_PLUS)) {
        st->prefix = "+";
        st->prefix_len = 1;
    } else if (sign_prefixes && (st->flags & FL_BLANK)) {
        st->prefix = " ";
        st->prefix_len = 1;
    } else if (magnitude && (st->flags & FL_ALT)) {
        if (conv == CONV_OCTAL)
            st->prefix = "0";
        else if (conv == CONV_HEX_LOWER)
            st->prefix = "0x";
        else if (conv == CONV_HEX_UPPER)
            st->prefix = "0X";
        // For decimal or binary conversions the prefix stays at the empty text set by reset_state,
        // so the length comes out 0.
        st->prefix_len = static_cast<int>(std::strlen(st->prefix));
    }
    st->number_marker = -1;
    // An explicit precision cancels the "0" flag, so zeros come only from the precision.
    if (st->precision >= 0)
        st->pad = ' ';
    // Zero goes through the text path, so the precision still cuts it: "%.0d" of 0 prints nothing,
    // and "%.3d" gives strnlen 1 plus 2 zeros, "000".
    if (magnitude == 0) {
        emit_text_field("0", st);
        return;
    }
    // Digits are built backwards from near the buffer's end, which leaves room for all 64 binary
    // digits.
    char *end = st->buffer + conv_buffer_size - 2;
    *end = '\0';
    char *start = end;
    switch (conv) {
    case CONV_SIGNED:
    case CONV_UNSIGNED: start = digits_backwards(magnitude, 10, lower_digits, end); break;
    case CONV_OCTAL: start = digits_backwards(magnitude, 8, lower_digits, end); break;
    case CONV_HEX_LOWER: start = digits_backwards(magnitude, 16, lower_digits, end); break;
    case CONV_HEX_UPPER: start = digits_backwards(magnitude, 16, upper_digits, end); break;
    case CONV_BINARY: start = digits_backwards(magnitude, 2, lower_digits, end); break;
    }
    emit_field(start, end - start, st);
}

// Fetches an integer argument of the size class; char and short come from an
// int slot, sign-extended for signed decimal, else zero-extended.
uint64_t fetch_integer(va_list *ap, size_class size, int sign_extend)
{
    // Char and short arguments arrive promoted to int. For (char)-1, %hhu zero-extends to 255,
    // while %hhd sign-extends and prints -1.
    switch (size) {
    case SIZE_CHAR: {
        int v = va_arg(*ap, int);
        return sign_extend ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(v)))
                           : static_cast<unsigned char>(v);
    }
    case SIZE_SHORT: {
        int v = va_arg(*ap, int);
        return sign_extend ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<short>(v)))
                           : static_cast<unsigned short>(v);
    }
    case SIZE_INT: {
        int v = va_arg(*ap, int);
        // Unsigned int is zero-extended, so %u of -1 prints 4294967295.
        return sign_extend ? static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<unsigned>(v);
    }
    case SIZE_LONG: {
        long v = va_arg(*ap, long);
        // Long and long long already fill 64 bits, so no extension choice is needed.
        return static_cast<uint64_t>(v);
    }
    case SIZE_64: {
        long long v = va_arg(*ap, long long);
        return static_cast<uint64_t>(v);
    }
    }
    // Reached only for a size value outside the enum.
    return 0;
}

void convert_integer(conversion_state *st, va_list *ap, size_class size, conv_class conv, bool sign_prefixes)
{
    // Only signed decimal takes a sign; %x of -1 shows the bits of its size, "ffffffff".
    int is_signed = conv == CONV_SIGNED;
    uint64_t bits = fetch_integer(ap, size, is_signed);
    emit_integer(st, bits, is_signed, conv, sign_prefixes);
}

// The longest floating text: 309 integer digits, sign, point and the places.
static_assert(conv_buffer_size > max_float_precision + 312);

void convert_float(conversion_state *st, va_list *ap, char letter)
{
    double value = va_arg(*ap, double);
    // No precision means 6 places; "%g" with precision 0 is raised to 1.
    int precision = st->precision < 0 ? 6 : st->precision;
    if (letter == 'g' && precision == 0)
        precision = 1;
    // The clamp keeps the text inside the buffer, as the static_assert above guarantees.
    if (precision > max_float_precision)
        precision = max_float_precision;
    int64_t len;
    if (letter == 'e') {
        len = format_e_style(st->buffer, value, 0, precision);
    } else if (letter == 'f') {
        len = format_f_style(st->buffer, value, 0, precision);
    } else {
        // This form writes NUL-terminated text and returns no length, so strlen measures it.
        format_g_style(value, precision, st->buffer);
        len = static_cast<int64_t>(std::strlen(st->buffer));
    }
    // The precision has already been used by the conversion, so it must not also act as a digit
    // minimum or a cut in emit_field.
    st->number_marker = 0;
    st->precision = -1;
    // "Infinity" and "NaN" are words, not digits: no zeros in front of them.
    if (!std::isfinite(value))
        st->pad = ' ';
    const char *text = st->buffer;
    // Zero padding goes between the sign and the digits.
    if (st->pad == '0' && len > 0 && text[0] == '-') {
        st->prefix = "-";
        st->prefix_len = 1;
        text++;
        len--;
    }
    emit_field(text, len, st);
}

// Adds a decimal digit, saturating instead of overflowing.
int add_digit(int value, char digit)
{
    // Example: 214748364 then '8' exceeds (INT_MAX - 8) / 10 = 214748363 and saturates, while '7'
    // still yields exactly INT_MAX.
    int d = digit - '0';
    if (value > (INT_MAX - d) / 10)
        return INT_MAX;
    return value * 10 + d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Declared ahead of its definition because %r and %R expand a nested format recursively.
int64_t expand(put_char_fn put_char, void *arg, const char *format, va_list *ap);

// Expands one conversion starting behind the "%" at p; returns the position behind it.
const char *expand_conversion(conversion_state *st, const char *p, va_list *ap)
{
    // Kept so that an unknown or unfinished conversion can be echoed as text.
    const char *after_percent = p;
    reset_state(st);

    // Flags may repeat and come in any order; a "0" is a flag only here, before the width digits.
    for (;; p++) {
        if (*p == '-')
            st->left_adjust = 1;
        else if (*p == '+')
            st->flags |= FL_PLUS;
        else if (*p == ' ')
            st->flags |= FL_BLANK;
        else if (*p == '#')
            st->flags |= FL_ALT;
        else if (*p == '0')
            st->pad = '0';
        else
            break;
    }
    if (*p == '*') {
        int w = va_arg(*ap, int);
        if (w < 0) {
            st->left_adjust = 1;
            // A negative "*" width means left adjust. INT_MIN maps to INT_MAX because negating it
            // would overflow.
            w = w == INT_MIN ? INT_MAX : -w;
        }
        st->width = w;
        p++;
    } else {
        while (is_digit(*p))
            st->width = add_digit(st->width, *p++);
    }
    if (*p == '.') {
        p++;
        // A bare "." means precision 0.
        st->precision = 0;
        if (*p == '*') {
            int prec = va_arg(*ap, int);
            // A negative "*" precision becomes 0 here.
            st->precision = prec < 0 ? 0 : prec;
            p++;
        } else {
            while (is_digit(*p))
                st->precision = add_digit(st->precision, *p++);
        }
    }

    char c = *p;
    // Example: "abc%-5" prints "abc-5". Returning the NUL position ends the loop in expand.
    if (c == '\0') {
        // The format ended inside the conversion: what followed "%" is text.
        for (const char *q = after_percent; q < p; q++)
            out(st, *q);
        return p;
    }

    // Older form: [U][C|S|I|L][Z|O|D|X].
    if (std::strchr("UCSIL", c)) {
        bool is_unsigned = false;
        size_class size = SIZE_INT;
        if (c == 'U') {
            is_unsigned = true;
            c = *++p;
            // Any other follower ends the conversion as unsigned int and is left to print as text:
            // "%Uq" prints the number, then "q".
            if (c == '\0' || !std::strchr("CSILZODX", c)) {
                convert_integer(st, ap, SIZE_INT, CONV_UNSIGNED, true);
                return p;
            }
        }
        if (std::strchr("CSIL", c)) {
            size = c == 'C' ? SIZE_CHAR : c == 'S' ? SIZE_SHORT : c == 'I' ? SIZE_INT : SIZE_LONG;
            c = *++p;
            // Example: "%L " prints a long in signed decimal, and the space then prints as text.
            if (c == '\0' || !std::strchr("ZODX", c)) {
                convert_integer(st, ap, size, is_unsigned ? CONV_UNSIGNED : CONV_SIGNED, true);
                return p;
            }
        }
        // "D" keeps decimal, signed unless "U" came first; "O" and "Z" print the bits without a
        // sign.
        conv_class conv = c == 'Z'   ? CONV_BINARY
                          : c == 'O' ? CONV_OCTAL
                          : c == 'X' ? CONV_HEX_UPPER
                                     : (is_unsigned ? CONV_UNSIGNED : CONV_SIGNED);
        convert_integer(st, ap, size, conv, true);
        return p + 1;
    }

    // Modern sizes: h, hh, l, ll, j.
    if (c == 'h' || c == 'l' || c == 'j') {
        size_class size;
        if (c == 'h') {
            size = SIZE_SHORT;
            if (p[1] == 'h') {
                size = SIZE_CHAR;
                p++;
            }
        } else if (c == 'l') {
            size = SIZE_LONG;
            if (p[1] == 'l') {
                size = SIZE_64;
                p++;
            }
        } else {
            size = SIZE_64;
        }
        c = *++p;
        conv_class conv;
        switch (c) {
        case 'u': conv = CONV_UNSIGNED; break;
        case 'd':
        case 'i': conv = CONV_SIGNED; break;
        case 'o': conv = CONV_OCTAL; break;
        case 'x': conv = CONV_HEX_LOWER; break;
        case 'X': conv = CONV_HEX_UPPER; break;
        // Any other letter ends the conversion as a signed decimal of that size, and returning p
        // lets the letter print as text.
        default: convert_integer(st, ap, size, CONV_SIGNED, true); return p;
        }
        // Only d and i may take a "+" or blank prefix.
        convert_integer(st, ap, size, conv, conv == CONV_SIGNED);
        return p + 1;
    }

    switch (c) {
    case 'd':
    case 'i': convert_integer(st, ap, SIZE_INT, CONV_SIGNED, true); break;
    case 'D': convert_integer(st, ap, SIZE_LONG, CONV_SIGNED, true); break;
    // The upper-case long forms D, O and Z fetch a long, where their lower-case partners fetch an
    // int.
    case 'u': convert_integer(st, ap, SIZE_INT, CONV_UNSIGNED, false); break;
    case 'o': convert_integer(st, ap, SIZE_INT, CONV_OCTAL, false); break;
    case 'O': convert_integer(st, ap, SIZE_LONG, CONV_OCTAL, false); break;
    case 'x': convert_integer(st, ap, SIZE_INT, CONV_HEX_LOWER, false); break;
    case 'X': convert_integer(st, ap, SIZE_INT, CONV_HEX_UPPER, false); break;
    case 'z': convert_integer(st, ap, SIZE_INT, CONV_BINARY, false); break;
    case 'Z': convert_integer(st, ap, SIZE_LONG, CONV_BINARY, false); break;
    case 'p': {
        void *ptr = va_arg(*ap, void *);
        // Pointer bits are shown unsigned in upper-case hex; "#" adds "0X" unless the pointer is
        // null.
        emit_integer(st, reinterpret_cast<uintptr_t>(ptr), 0, CONV_HEX_UPPER, false);
        break;
    }
    // Only the low byte of the int goes out, because out casts it to unsigned char.
    case 'c': emit_char_field(va_arg(*ap, int), st); break;
    case 's': emit_text_field(va_arg(*ap, const char *), st); break;
    case 'b': {
        const char *text = va_arg(*ap, const char *);
        int len = va_arg(*ap, int);
        // The length acts as a precision, so emit_text_field reads at most that many bytes; a
        // negative length means the whole NUL-terminated text.
        st->precision = len < 0 ? -1 : len;
        emit_text_field(text, st);
        break;
    }
    case 'n': {
        int *where = va_arg(*ap, int *);
        // Writes no output; the count includes nested expansions and is clamped to INT_MAX.
        if (where)
            *where = st->count > INT_MAX ? INT_MAX : static_cast<int>(st->count);
        break;
    }
    // Goes through the char path, so a width applies: "%5%" prints "    %".
    case '%': emit_char_field('%', st); break;
    case ' ': emit_field("", 0, st); break;
    case 'e':
    case 'f':
    case 'g': convert_float(st, ap, c); break;
    case 'r':
    case 'R': {
        // The nested expansion has its own state, so the outer flags and width do not affect it;
        // working on a copy leaves the pointed-to list unadvanced. If either pointer is null,
        // nothing is printed.
        const char *nested = va_arg(*ap, const char *);
        va_list *nested_args = va_arg(*ap, va_list *);
        if (nested && nested_args) {
            va_list copy;
            va_copy(copy, *nested_args);
            st->count += expand(st->put_char, st->arg, nested, &copy);
            va_end(copy);
        }
        break;
    }
    default:
        // Echoes everything from just after "%" through the unknown letter.
        for (const char *q = after_percent; q <= p; q++)
            out(st, *q);
        break;
    }
    return p + 1;
}

int64_t expand(put_char_fn put_char, void *arg, const char *format, va_list *ap)
{
    conversion_state st;
    st.put_char = put_char;
    st.arg = arg;
    st.count = 0;
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            out(&st, *p++);
            continue;
        }
        // p + 1 skips the "%"; each conversion returns the position where plain text resumes.
        p = expand_conversion(&st, p + 1, ap);
    }
    return st.count;
}

int clamp_count(int64_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

// The escape of one byte of a name: 0 when it goes out as it is, else the
// number of characters (2 or 4) written into esc. ascii: bytes from 0x80 up
// are escaped too.
int escape_name_byte(unsigned char c, char esc[4], bool ascii)
{
    if (c == '\\') {
        esc[0] = esc[1] = '\\';
        return 2;
    }
    // Printable bytes pass unchanged; in ascii mode bytes from 0x80 up are escaped as well.
    if (c >= 0x20 && c != 0x7f && !(ascii && c >= 0x80))
        return 0;
    esc[0] = '\\';
    // Bytes 7 to 13 map in order onto "abtnvfr": a newline (10) is index 3, "\n".
    if (c >= '\a' && c <= '\r') {
        esc[1] = "abtnvfr"[c - '\a'];
        return 2;
    }
    // Three octal digits; c >> 6 is at most 3, so each is a single digit: 27 becomes "\033" and
    // 0xff becomes "\377".
    esc[1] = static_cast<char>('0' + (c >> 6));
    esc[2] = static_cast<char>('0' + ((c >> 3) & 7));
    esc[3] = static_cast<char>('0' + (c & 7));
    return 4;
}

// Matches escape_name_byte with ascii false, so a name that passes this test needs no copy.
bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

// The escaped form of len bytes in the next slot of the ring. The slots are
// never freed, so a name shown late in the exit path still has its room, and
// a slot's capacity is reused from one line to the next. The error number is
// kept: the names are argument to error_errno, which reads it afterwards.
// ascii: bytes from 0x80 up are escaped in octal too (a field's text).
const char *escaped_copy(const char *name, size_t len, bool ascii = false)
{
    static std::string *ring = new std::string[shown_slots];
    static int next;
    // Growing the string may allocate memory, and that can change errno.
    int saved_errno = errno;
    std::string &slot = ring[next];
    next = (next + 1) % shown_slots;
    slot.clear();
    char esc[4];
    for (size_t i = 0; i < len; i++) {
        int n = escape_name_byte(static_cast<unsigned char>(name[i]), esc, ascii);
        // When n is 0 the byte is kept as is, and the append that follows adds nothing.
        if (n == 0)
            slot.push_back(name[i]);
        slot.append(esc, static_cast<size_t>(n));
    }
    errno = saved_errno;
    return slot.c_str();
}

}  // namespace

const char *shown(const char *name)
{
    if (!name)
        return nullptr;
    const char *p = name;
    while (*p && !needs_escape(static_cast<unsigned char>(*p)))
        p++;
    // Points into the caller's text when nothing needs escaping, otherwise into the ring slot.
    return *p ? escaped_copy(name, std::strlen(name)) : name;
}

const char *shown_n(const char *name, size_t max)
{
    if (!name)
        return nullptr;
    size_t len = strnlen(name, max);
    // No NUL within max bytes, so the name cannot be returned as a terminated text and must be
    // copied.
    if (len == max)
        return escaped_copy(name, len);
    for (size_t i = 0; i < len; i++) {
        if (needs_escape(static_cast<unsigned char>(name[i])))
            return escaped_copy(name, len);
    }
    return name;
}

const char *shown_field(const char *field, size_t len)
{
    // Always copies, so embedded NUL bytes come out as "\000".
    return field == nullptr ? nullptr : escaped_copy(field, len, true);
}

int expand_format(put_char_fn put_char, void *arg, const char *format, va_list args)
{
    if (!format)
        return 0;
    va_list ap;
    // Expanding from a copy leaves the caller's list where it was.
    va_copy(ap, args);
    int64_t count = expand(put_char, arg, format, &ap);
    va_end(ap);
    return clamp_count(count);
}

void bounded_put_char(int c, void *sink)
{
    bounded_sink *bs = static_cast<bounded_sink *>(sink);
    // One byte is always kept free for the NUL. Later characters are dropped but still counted:
    // size 4 with "hello" stores "hel" and returns 5.
    if (bs->room > 1) {
        *bs->next++ = static_cast<char>(c);
        bs->room--;
    }
}

void unbounded_put_char(int c, void *sink)
{
    static_cast<std::string *>(sink)->push_back(static_cast<char>(c));
}

void flush_print_buffer(print_buffer *pb)
{
    int used = static_cast<int>(sizeof pb->data) - pb->room;
    // A short or failed write turns the total to -1, and the total >= 0 test keeps it there; a
    // successful write adds its bytes, saturating at INT_MAX.
    bool failed = used > 0 && write_to_stream(pb->stream, pb->data, static_cast<size_t>(used)) != used;
    if (pb->total >= 0 && used > 0)
        pb->total = failed ? -1 : (pb->total > INT_MAX - used ? INT_MAX : pb->total + used);
    // The buffer is emptied even after a failure, so later output still goes to the stream.
    pb->room = static_cast<int>(sizeof pb->data);
    pb->next = pb->data;
}

void buffered_put_char(int c, void *sink)
{
    print_buffer *pb = static_cast<print_buffer *>(sink);
    *pb->next++ = static_cast<char>(c);
    // Flushing as soon as the buffer fills means room is never 0 when a character arrives.
    if (--pb->room == 0)
        flush_print_buffer(pb);
}

int vformat_to_buffer(char *buffer, int64_t size, const char *format, va_list args)
{
    if (size <= 0 || !buffer)
        return -1;
    bounded_sink bs{buffer, size};
    int count = expand_format(bounded_put_char, &bs, format, args);
    *bs.next = '\0';
    return count;
}

int format_to_buffer(char *buffer, int64_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int count = vformat_to_buffer(buffer, size, format, args);
    va_end(args);
    return count;
}

std::string vformat_to_string(const char *format, va_list args)
{
    std::string text;
    // A null format expands to nothing and gives an empty string.
    expand_format(unbounded_put_char, &text, format, args);
    return text;
}

std::string format_to_string(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat_to_string(format, args);
    va_end(args);
    return text;
}

int vprint_to_stream(FILE *stream, const char *format, va_list args)
{
    print_buffer pb;
    pb.room = static_cast<int>(sizeof pb.data);
    pb.next = pb.data;
    pb.total = 0;
    pb.stream = stream;
    expand_format(buffered_put_char, &pb, format, args);
    // Writes the final partial block; an empty buffer causes no write.
    if (pb.room < static_cast<int>(sizeof pb.data))
        flush_print_buffer(&pb);
    return pb.total;
}

int print_to_stream(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int total = vprint_to_stream(stream, format, args);
    va_end(args);
    return total;
}

int print_to_stdout(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int total = vprint_to_stream(stdout, format, args);
    va_end(args);
    return total;
}
