// ISO-8859-1 and UTF-8 conversion.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/format/unicode.h"

namespace {

// The source in a heap block of exactly its size, so that a read past its
// end is caught by the address sanitizer.
std::unique_ptr<char[]> exact(const std::string &bytes)
{
    // The block has no room for a terminator, so a converter that reads one byte past the count
    // touches memory outside the allocation. For an empty string, new char[0] still returns a
    // pointer, and that pointer must not be read.
    std::unique_ptr<char[]> block(new char[bytes.size()]);
    memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

std::string to_utf8_n(const std::string &src)
{
    auto in = exact(src);
    // Filled with 0x7F so that an unwritten byte shows up. Each Latin-1 byte needs at most two
    // UTF-8 bytes, hence 2 * n, plus one byte for the NUL that the counted form must write right
    // after its n bytes, as the check on dest[n] requires.
    std::string dest(2 * src.size() + 1, '\x7F');
    size_t n = latin1_to_utf8_n(dest.data(), in.get(), src.size());
    EXPECT_EQ(dest[n], '\0');
    return dest.substr(0, n);
}

struct decoded {
    std::string text;
    bool ok;
};

decoded from_utf8_n(const std::string &src)
{
    auto in = exact(src);
    // Decoding never lengthens the text, because every sequence yields one byte, so src.size() + 1
    // holds any result and its NUL. count goes in as the source length and comes back as the
    // number of bytes written.
    std::string dest(src.size() + 1, '\x7F');
    size_t count = src.size();
    bool ok = utf8_to_latin1_n(dest.data(), in.get(), &count);
    EXPECT_LE(count, src.size());
    EXPECT_EQ(dest[count], '\0');
    return {dest.substr(0, count), ok};
}

// The string form; src must hold its NUL.
decoded from_utf8(const std::string &src_with_nul)
{
    auto in = exact(src_with_nul);
    // The size counts the source's own NUL, so it holds the output and its terminator. c_str()
    // cuts the result at the first NUL written, which is how a decoded zero byte ends the string
    // form.
    std::string dest(src_with_nul.size(), '\x7F');
    bool ok = utf8_to_latin1(dest.data(), in.get());
    return {std::string(dest.c_str()), ok};
}

TEST(Unicode, Latin1ToUtf8)
{
    // Worked case: 0xE9 becomes the lead byte 0xC0 | (0xE9 >> 6) = 0xC3 and the continuation byte
    // 0x80 | (0xE9 & 0x3F) = 0xA9. Bytes below 0x80 pass through as one byte each.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xE9", "\xC3\xA9"},
        {"\xA0", "\xC2\xA0"},
        {"\x80\xBF\xC0\xFF", "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL bytes copied in the counted form
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(to_utf8_n(c.in), c.out) << c.in;

    char dest[16];
    // The string form returns the bytes written without the terminator: three ASCII bytes plus two
    // for the last byte give 5.
    EXPECT_EQ(latin1_to_utf8(dest, "caf\xE9"), 5u);
    EXPECT_STREQ(dest, "caf\xC3\xA9");
}

TEST(Unicode, EveryLatin1ByteComesBack)
{
    std::string all;
    for (int c = 0; c < 256; c++)
        all += (char)c;
    std::string utf8 = to_utf8_n(all);
    // The 128 bytes below 0x80 take one byte each and the 128 above take two, 384 in all. Decoding
    // them gives every byte back with no failure.
    EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
    decoded back = from_utf8_n(utf8);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.text, all);
}

TEST(Unicode, Utf8ToLatin1Sequences)
{
    // text is what the decoder writes, and ok is false when any sequence has no Latin-1 byte; each
    // such sequence writes one '_'. Trace: "\x85ab" is a stray continuation that also swallows
    // 'a', leaving "_b". In "\xFF\x85x" the FF skip stops before 0x85, which then acts as its own
    // stray continuation and swallows 'x', giving "__".
    const struct {
        std::string in;
        std::string out;
        bool ok;
    } cases[] = {
        {"\xC3\xA9", "\xE9", true},
        {"a\xC2\xA0z", "a\xA0z", true},
        {"\xC1\x81", "A", true},               // overlong forms decode, unchecked
        {"\xC0\xC1", "A", true},               // the byte after C0-C3 is not tested
        {"\xE2\x82\xAC", "_", false},          // euro sign
        {"x\xF0\x9F\x98\x80y", "x_y", false},  // four-byte form
        {"\xF8"
         "abcdZ",
         "_Z", false},  // five-byte lead skips four more
        {"\xFC"
         "abcdeZ",
         "_Z", false},  // six-byte lead skips five more
        {"\x85"
         "ab",
         "_b", false},                   // stray continuation skips one more
        {"\xFE\xC5\xC6x", "_x", false},  // FE/FF skip while above BF
        {"\xFF\x85x", "__", false},      // a byte up to BF ends that skip
        {"\xC3\xA9\xC3\xA9\xC3\xA9"
         "abcd",
         "\xE9\xE9\xE9"
         "abcd",
         true},
    };
    for (const auto &c : cases) {
        decoded d = from_utf8_n(c.in);
        EXPECT_EQ(d.text, c.out) << c.in;
        EXPECT_EQ(d.ok, c.ok) << c.in;
    }
}

TEST(Unicode, CountedFormReportsBytesWritten)
{
    // Ten source bytes, made of three two-byte sequences and four ASCII bytes, decode to 3 + 4 = 7
    // bytes, and count reports 7.
    std::string src = "\xC3\xA9"
                      "ab\xC3\xA0"
                      "cd\xC2\xB5";
    ASSERT_EQ(src.size(), 10u);
    decoded d = from_utf8_n(src);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text.size(), 7u);
    EXPECT_EQ(d.text, "\xE9"
                      "ab\xE0"
                      "cd\xB5");
}

TEST(Unicode, OverlongNulEndsTheStringForm)
{
    // C0 80 decodes to (0 << 6) | 0 = 0, a NUL, with no overlong check. The string form stops
    // there and still reports success, while the counted form keeps the NUL and the 'b' after it.
    decoded s = from_utf8(std::string("a\xC0\x80"
                                      "b\0",
                                      5));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.text, "a");
    decoded n = from_utf8_n("a\xC0\x80"
                            "b");
    EXPECT_EQ(n.text, std::string("a\0b", 3));
}

TEST(Unicode, CutOffSequencesNeverReadPastTheSource)
{
    // Counted sources end at the count; string sources at their NUL.
    const char *cut[] = {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFE\xC5", "\x85", "ab\xC2"};
    // Each cut sequence must end its output with one '_' and report failure in both forms. The
    // string form, which stops at the NUL, must give the same text as the counted form, which
    // stops at the count.
    for (const char *c : cut) {
        std::string in = c;
        decoded n = from_utf8_n(in);
        EXPECT_FALSE(n.ok) << in;
        EXPECT_EQ(n.text.back(), '_') << in;
        decoded s = from_utf8(in + std::string(1, '\0'));
        EXPECT_FALSE(s.ok) << in;
        EXPECT_EQ(s.text, n.text) << in;
    }
}

TEST(Unicode, ConvertsInPlace)
{
    char text[] = "ab\xC3\xA9\xE2\x82\xAC"
                  "c";
    // Source and destination can be one buffer because the write position never passes the read
    // position. "ab" stays, the two-byte form becomes one byte, the three-byte form becomes one
    // '_', and 'c' follows.
    EXPECT_FALSE(utf8_to_latin1(text, text));
    EXPECT_STREQ(text, "ab\xE9_c");

    char counted[] = "\xC3\xA9\xC3\xA9";
    size_t count = 4;
    // Four bytes become two; count is updated and a NUL is written at index 2, which the string
    // comparison relies on.
    EXPECT_TRUE(utf8_to_latin1_n(counted, counted, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(counted, "\xE9\xE9");
}

TEST(Unicode, Utf8Validity)
{
    // The validator is stricter than the decoder. It rejects the overlong forms the decoder
    // accepts, ED A0 80, F4 90 80 80 and the F5 lead, while ED 9F BF and F4 8F BF BF pass.
    const char *valid[] = {
        "", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"};
    const char *invalid[] = {
        "\xC0\x80",         "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xC3",     "\xE2\x82",     "\x80",         "\xE9",
        "caf\xE9",          "\xC3\x41", "\xFE",         "\xFF"};
    for (const char *v : valid) {
        // Each string sits in an exact block with no NUL, so the length passed is the only end the
        // validator may use.
        auto in = exact(v);
        EXPECT_TRUE(is_valid_utf8(in.get(), strlen(v))) << v;
    }
    for (const char *v : invalid) {
        auto in = exact(v);
        EXPECT_FALSE(is_valid_utf8(in.get(), strlen(v))) << v;
    }
    // At an explicit length, an embedded NUL is an ordinary valid byte.
    EXPECT_TRUE(is_valid_utf8("a\0b", 3));
}

// Names here are bytes: they go out and come back as they are, whatever
// they hold. Only a host whose names are ISO-8859-1 converts.
TEST(Unicode, HostTextIsBytesUnlessTheHostIsLatin1)
{
    char out[32];
    for (bool latin1 : {false, true}) {
        SCOPED_TRACE(latin1);
        // host_text_is_latin1 is a global read by both host conversions; it is set back to false
        // after the loop.
        host_text_is_latin1 = latin1;
        // On a Latin-1 host the four bytes grow to five; otherwise they are copied as they are.
        EXPECT_EQ(host_text_to_utf8_n(out, "caf\xE9", 4), latin1 ? 5u : 4u);
        EXPECT_STREQ(out, latin1 ? "caf\xC3\xA9" : "caf\xE9");

        struct row {
            const char *in;
            bool binary;
            const char *bytes_host, *latin1_host;
            bool latin1_ok;
        } rows[] = {
            {"caf\xC3\xA9", false, "caf\xC3\xA9", "caf\xE9", true},
            {"a\xFFz", false, "a\xFFz", "a_z", false},
            {"\xE2\x82\xAC", false, "\xE2\x82\xAC", "_", false},
            // Declared binary: bytes everywhere.
            {"caf\xC3\xA9", true, "caf\xC3\xA9", "caf\xC3\xA9", true},
        };
        for (const row &r : rows) {
            char in[32];
            strcpy(in, r.in);
            size_t count = strlen(in);
            // Converted in place: count goes in as the length and comes back as the bytes left. On
            // a byte host ok is always true, whatever the input holds.
            bool ok = utf8_to_host_text_n(in, in, &count, r.binary);
            const char *want = latin1 ? r.latin1_host : r.bytes_host;
            EXPECT_STREQ(in, want) << r.in;
            EXPECT_EQ(count, strlen(want));
            EXPECT_EQ(ok, latin1 ? r.latin1_ok : true);
        }
    }
    host_text_is_latin1 = false;
}

}  // namespace
