// ISO-8859-1 and UTF-8 conversion.
#include "engine/format/unicode.h"

#include <cstdint>
#include <cstring>

namespace {

// Each byte becomes one or two UTF-8 bytes: below 0x80 as it is, 0x80–0xBF after the lead 0xC2,
// and 0xC0–0xFF after the lead 0xC3 with 0x40 taken off; e.g. 0xE9 gives 0xC3 0xA9.
size_t encode_latin1(char *dest, const unsigned char *src, size_t n)
{
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = src[i];
        if (c < 0x80) {
            dest[out++] = (char)c;
        } else if (c < 0xC0) {
            dest[out++] = (char)0xC2;
            dest[out++] = (char)c;
        } else {
            dest[out++] = (char)0xC3;
            dest[out++] = (char)(c - 0x40);
        }
    }
    // The destination is terminated even when n is zero, so it needs 2n+1 bytes.
    dest[out] = '\0';
    return out;
}

// Bytes of a sequence after its lead byte, as the decoder skips them.
size_t skip_after_lead(unsigned char lead)
{
    // A lead up to 0xDF skips one byte, up to 0xEF two, up to 0xF7 three, up to 0xFB four, else
    // five; the caller stops early at the end of the source.
    if (lead <= 0xDF)
        return 1;
    if (lead <= 0xEF)
        return 2;
    if (lead <= 0xF7)
        return 3;
    if (lead <= 0xFB)
        return 4;
    return 5;
}

// Decodes src[0..n) into dest (which may be src). A NUL ends the source when
// stop_at_nul is set. Returns the bytes written; *all_latin1 tells whether
// every character was in ISO-8859-1.
size_t decode_utf8(char *dest, const unsigned char *src, size_t n, bool stop_at_nul, bool *all_latin1)
{
    size_t in = 0;
    size_t out = 0;
    bool ok = true;
    // With stop_at_nul and n of SIZE_MAX, only the NUL ends the source.
    auto at_end = [&](size_t pos) { return pos >= n || (stop_at_nul && src[pos] == 0); };
    while (!at_end(in)) {
        unsigned char c = src[in];
        if (c < 0x80) {
            dest[out++] = (char)c;
            in++;
            continue;
        }
        // Only leads 0xC0–0xC3 give a character below 0x100; e.g. 0xC3 0xA9 sets bit 6 to give
        // 0xE9, while 0xC2 0xA9 stays 0xA9.
        if (c >= 0xC0 && c <= 0xC3) {
            if (at_end(in + 1)) {
                // A two-byte form cut off by the end of the source.
                dest[out++] = '_';
                ok = false;
                in++;
                continue;
            }
            unsigned char b = src[in + 1];
            switch (c) {
            case 0xC0: b = b & 0x7F; break;
            case 0xC1: b = (b | 0x40) & 0x7F; break;
            case 0xC2: break;
            default: b = b | 0x40; break;
            }
            dest[out++] = (char)b;
            in += 2;
            continue;
        }
        // Any other lead becomes one "_", and the continuation bytes it implies are stepped over;
        // out never passes in, so decoding in place works.
        dest[out++] = '_';
        ok = false;
        in++;
        // 0xFE and 0xFF imply no length, so every following byte above 0xBF is skipped.
        if (c >= 0xFE) {
            while (!at_end(in) && src[in] > 0xBF)
                in++;
        } else {
            for (size_t k = skip_after_lead(c); k > 0 && !at_end(in); k--)
                in++;
        }
    }
    dest[out] = '\0';
    *all_latin1 = ok;
    return out;
}

}  // namespace

size_t latin1_to_utf8(char *dest, const char *src)
{
    return encode_latin1(dest, (const unsigned char *)src, strlen(src));
}

size_t latin1_to_utf8_n(char *dest, const char *src, size_t n)
{
    return encode_latin1(dest, (const unsigned char *)src, n);
}

bool utf8_to_latin1(char *dest, const char *src)
{
    bool ok;
    decode_utf8(dest, (const unsigned char *)src, SIZE_MAX, true, &ok);
    return ok;
}

bool utf8_to_latin1_n(char *dest, const char *src, size_t *count)
{
    bool ok;
    *count = decode_utf8(dest, (const unsigned char *)src, *count, false, &ok);
    return ok;
}

bool is_valid_utf8(const char *text, size_t n)
{
    const unsigned char *s = (const unsigned char *)text;
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t more;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                lo = 0xA0;  // no overlong forms
            else if (c == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // These are the bytes left after the lead; i < n keeps the subtraction from wrapping.
        if (n - i - 1 < more)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= more; k++)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += more + 1;
    }
    return true;
}

bool host_text_is_latin1 = false;

size_t host_text_to_utf8_n(char *dest, const char *src, size_t n)
{
    if (host_text_is_latin1)
        return latin1_to_utf8_n(dest, src, n);
    // memmove, since dest may be src; dest needs n+1 bytes.
    memmove(dest, src, n);
    dest[n] = '\0';
    return n;
}

bool utf8_to_host_text_n(char *dest, const char *src, size_t *count, bool binary)
{
    // Binary names pass through unchanged, even on an ISO-8859-1 host.
    if (host_text_is_latin1 && !binary)
        return utf8_to_latin1_n(dest, src, count);
    memmove(dest, src, *count);
    dest[*count] = '\0';
    return true;
}
