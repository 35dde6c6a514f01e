// Pattern matcher: compilation, longest matches, bad patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pattern.h"
#include "tests/harness/harness.h"

namespace {

// Keeps the pattern text, the link array prepare_pattern fills and the start value it returns;
// match and both searches use all three.
struct compiled {
    std::string text;
    std::vector<int> links;
    int start = 0;
};

compiled compile(const std::string &text)
{
    // The links get one slot past the text, each preset to -7 so that unwritten slots show up in
    // LinksAndAlternativeStart. A start of 0 means the pattern was refused.
    compiled c{text, std::vector<int>(text.size() + 1, -7), 0};
    c.start = prepare_pattern(c.text.c_str(), static_cast<int>(text.size()), c.links.data());
    return c;
}

// Length of the longest match from offset start, or -1 when none.
long match(const compiled &c, const std::string &subject, size_t start = 0)
{
    const int length = static_cast<int>(c.text.size());
    // The matcher needs pattern_match_room(length) ints of scratch space. It returns a pointer
    // just past the longest match, or null, which is turned here into a length counted from start.
    std::vector<int> room(pattern_match_room(length), 0);
    const char *end = longest_pattern_match(c.text.c_str(), length, c.links.data(), subject.data(), start,
                                            subject.size(), c.start, room.data());
    return end ? end - (subject.data() + start) : -1;
}

struct match_case {
    const char *pattern;
    std::string subject;
    size_t start;
    long expect;  // length of the longest match from start, -1 for none
};

// "#" repeats the one item after it zero or more times, "!" separates alternatives and "%" matches
// empty. "^" holds only at offset 0 of the subject, not at a later start. In subjects with a NUL
// byte, "*" stops before it and "$" matches there, so the NUL acts as the subject's end.
const match_case match_cases[] = {
    {"a*b", "axxb", 0, 4},
    {"a*b", "axxbyb", 0, 6},
    {"a*b", "ab", 0, 2},
    {"a*b", "axxc", 0, -1},
    {"#ab", "b", 0, 1},
    {"#ab", "ab", 0, 2},
    {"#ab", "aaab", 0, 4},
    {"#ab", "aaac", 0, -1},
    {"#{ab}c", "ababc", 0, 5},
    {"#{ab}c", "abac", 0, -1},
    {"x!y", "x", 0, 1},
    {"x!y", "y", 0, 1},
    {"x!y", "z", 0, -1},
    {"x!y!zz", "zz", 0, 2},
    {"{x!y}z", "xz", 0, 2},
    {"{x!y}z", "yz", 0, 2},
    {"{x!y}z", "z", 0, -1},
    {"{x!y!%}z", "z", 0, 1},
    {"%", "", 0, 0},
    {"%", "a", 0, 0},  // the empty match at the start is the longest
    {"a%b", "ab", 0, 2},
    {"[a-c]", "b", 0, 1},
    {"[a-c]", "d", 0, -1},
    {"[^a-c]", "d", 0, 1},
    {"[^a-c]", "b", 0, -1},
    {"[\\]]", "]", 0, 1},
    {"[]", "]", 0, -1},
    {"[]]", "]]", 0, -1},  // an empty class, then a literal "]"
    {"{[]!x}]", "x]", 0, 2},
    {"[^]", "\xff", 0, 1},
    {"[a-]", "-", 0, 1},  // "-" before "]" is a literal
    {"[a-]", "a", 0, 1},
    {"[a-]", "b", 0, -1},
    {"[X-\\]]", "]", 0, 1},  // a quoted "]" ends a range
    {"[X-\\]]", "[", 0, 1},
    {"[X-\\]]", "a", 0, -1},
    {"[\\--0]", "/", 0, 1},
    {"[\x80-\xff]", "\xe9", 0, 1},
    {"^a", "a", 0, 1},
    {"^a", "ba", 1, -1},
    {"a$", "ab", 0, -1},
    {"a$", "a", 0, 1},
    {"\\*", "*", 0, 1},
    {"\\*", "x", 0, -1},
    {"?", "", 0, -1},
    {"??", "abc", 0, 2},
    {"*", "", 0, 0},
    {"a*", "abc", 1, -1},
    {"b*", "abc", 1, 2},
    {"*/x", "a/b/x", 0, 5},
    {"ab", std::string("ab\0cd", 5), 0, 2},
    {"ab*", std::string("ab\0cd", 5), 0, 2},
    {"ab$", std::string("ab\0cd", 5), 0, 2},
    {"a\\", "a", 0, -1},  // a final "\" quotes the NUL and never matches
};

}  // namespace

TEST(Pattern, MatchTable)
{
    for (const auto &m : match_cases) {
        compiled c = compile(m.pattern);
        ASSERT_NE(c.start, 0) << m.pattern;
        EXPECT_EQ(match(c, m.subject, m.start), m.expect)
            << "pattern '" << m.pattern << "' subject '" << m.subject << "' from " << m.start;
    }
}

TEST(Pattern, BadPatterns)
{
    // Each of these is refused with start 0: an empty pattern or empty alternative, a "#" with
    // nothing to repeat, unbalanced braces, or an unclosed class.
    const char *bad[] = {"",    "!a", "a!", "a#",   "{a", "{a!}", "[ab",  "{}",
                         "a}b", "}",  "a}", "[a\\", "#",  "x{!}", "{a}}", "a\\]!"};
    for (const char *p : bad)
        EXPECT_EQ(compile(p).start, 0) << "'" << p << "'";
}

TEST(Pattern, LinksAndAlternativeStart)
{
    // "{" points at its group's first "!", each "!" at the next one, and the
    // last items of every alternative lead past the group.
    compiled c = compile("{a!b!c}d!e");
    // The start is the index of the top-level "!", which is 8 here, and compile("ab") shows -1
    // when there is none. Only 0 marks a refusal.
    EXPECT_EQ(c.start, 8);
    // Index by index: "{" at 0 links to the "!" at 2, and that one to the "!" at 4. "a", "b" and
    // "c" at 1, 3 and 5 link to "d" at 7, and every other slot holds -1.
    std::vector<int> want = {2, 7, 4, 7, -1, 7, -1, -1, -1, -1};
    want.resize(c.text.size());
    EXPECT_EQ(std::vector<int>(c.links.begin(), c.links.begin() + c.text.size()), want);
    EXPECT_EQ(compile("ab").start, -1);
    EXPECT_EQ(match(c, "cd"), 2);
    EXPECT_EQ(match(c, "e"), 1);
    EXPECT_EQ(match(c, "d"), -1);
}

TEST(Pattern, NestingDepthIsBounded)
{
    // PATTERN_MAX_DEPTH nested groups compile and match. One more level of braces, or one more "#"
    // in a row, is refused.
    std::string ok(PATTERN_MAX_DEPTH, '{');
    ok += "a" + std::string(PATTERN_MAX_DEPTH, '}');
    compiled c = compile(ok);
    EXPECT_NE(c.start, 0);
    EXPECT_EQ(match(c, "a"), 1);
    EXPECT_EQ(compile("{" + ok + "}").start, 0);
    EXPECT_EQ(compile(std::string(PATTERN_MAX_DEPTH + 1, '#') + "a").start, 0);
    compiled hashes = compile(std::string(PATTERN_MAX_DEPTH, '#') + "a");
    EXPECT_EQ(match(hashes, "aaa"), 3);
}

TEST(Pattern, MatcherStaysInItsRoom)
{
    // The matcher never writes past pattern_match_room ints, whatever the subject.
    compiled star = compile("*");
    std::string subject(1000, 'x');
    int room[5] = {-99, -99, -99, -99, 12345};
    // A one-byte pattern gets 4 ints of room. room[4] sits just past them and must keep its value
    // while "*" runs over 1000 bytes.
    ASSERT_EQ(pattern_match_room(1), 4u);
    const char *end = longest_pattern_match(star.text.c_str(), 1, star.links.data(), subject.data(), 0,
                                            subject.size(), star.start, room);
    EXPECT_EQ(end, subject.data() + 1000);
    EXPECT_EQ(room[4], 12345);

    // Repeats, alternatives, "%" and "*" together, with one guard int after the room that must
    // still hold 777 afterwards.
    compiled busy = compile("#{a!*!%}{b!#?}*");
    const int length = static_cast<int>(busy.text.size());
    std::vector<int> guarded(pattern_match_room(length) + 1, -99);
    guarded.back() = 777;
    std::string s = "abababbbaaxyz";
    end = longest_pattern_match(busy.text.c_str(), length, busy.links.data(), s.data(), 0, s.size(),
                                busy.start, guarded.data());
    EXPECT_EQ(end, s.data() + s.size());
    EXPECT_EQ(guarded.back(), 777);
}

TEST(Pattern, LocalStateArrayHasNoLengthLimit)
{
    // A 501-byte pattern: 300 "a"s and a "*", or 200 "?"s. The local variant takes no room
    // argument, and the first alternative covers the whole 304-byte subject.
    std::string long_pattern = std::string(300, 'a') + "*" + "!" + std::string(200, '?');
    compiled c = compile(long_pattern);
    ASSERT_NE(c.start, 0);
    std::string subject = std::string(300, 'a') + "tail";
    const char *end = longest_pattern_match_local(c.text.c_str(), static_cast<int>(c.text.size()),
                                                  c.links.data(), subject.data(), 0, subject.size(), c.start);
    EXPECT_EQ(end, subject.data() + subject.size());
}

// A slow reference: the language's meaning by sets of end positions, over
// patterns built from a grammar; the matcher must find the same longest match.
namespace {

struct ref_node {
    char kind;  // 'c' byte, '?', '*', '%', '^', '$', '[' class, '#' repeat, '{' alternatives
    int byte = 0;
    std::string members;  // class: the bytes it holds
    bool negate = false;
    std::vector<std::vector<ref_node>> alts;  // '{': sequences; '#': one sequence of one item
};

struct generator {
    unsigned seed;
    unsigned next(unsigned n)
    {
        // A linear congruential step with the classic C rand constants, keeping the bits from 16
        // upward. A fixed seed makes every run build the same patterns.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    }
    // Appends the text of one item to out and returns its meaning.
    ref_node item(std::string &out, int depth)
    {
        // Past depth 2 only the first nine kinds can be drawn, which leaves out "#" (9) and groups
        // (10) and so bounds the nesting. Literals take three kinds and classes two, which makes
        // them the most frequent.
        unsigned k = next(depth > 2 ? 9 : 11);
        ref_node n{};
        switch (k) {
        case 0:
        case 1:
        case 2:
            n.kind = 'c';
            n.byte = "ab"[next(2)];
            out += static_cast<char>(n.byte);
            return n;
        case 3:
            n.kind = '?';
            out += '?';
            return n;
        case 4:
            n.kind = '*';
            out += '*';
            return n;
        case 5:
            // Two draws: "%" with chance 1/3, otherwise "^" or "$" with equal chance.
            n.kind = next(3) == 0 ? '%' : (next(2) ? '^' : '$');
            out += n.kind;
            return n;
        case 6:
            n.kind = 'c';
            // An escaped special is a plain literal byte for both the matcher and the reference.
            n.byte = "*!#"[next(3)];
            out += '\\';
            out += static_cast<char>(n.byte);
            return n;
        case 7:
        case 8: {
            n.kind = '[';
            out += '[';
            if (next(3) == 0) {
                n.negate = true;
                out += '^';
            }
            // A class holds zero to two members. With none it is "[]" or "[^]", which the
            // reference reads as matching no byte or any byte.
            unsigned m = next(3);
            for (unsigned i = 0; i < m; i++) {
                switch (next(3)) {
                case 0:
                    out += "a-b";
                    n.members += "ab";
                    break;
                case 1:
                    out += "b";
                    n.members += "b";
                    break;
                default:
                    out += "\\]";
                    n.members += "]";
                    break;
                }
            }
            // A "-" is added only after a member, so it never directly follows "[" or "^".
            if (m > 0 && next(2)) {
                out += '-';  // just before "]": a literal
                n.members += '-';
            }
            out += ']';
            return n;
        }
        case 9: {
            n.kind = '#';
            out += '#';
            n.alts.push_back({item(out, depth + 1)});
            return n;
        }
        default: {
            n.kind = '{';
            out += '{';
            n.alts = alternatives(out, depth + 1);
            out += '}';
            return n;
        }
        }
    }
    // A whole pattern: its text in out, its meaning returned.
    ref_node pattern(std::string &out)
    {
        // The whole pattern is a group whose braces are not written, so a top-level "!" separates
        // alternatives just as it does inside braces.
        ref_node top{};
        top.kind = '{';
        top.alts = alternatives(out, 0);
        return top;
    }
    std::vector<std::vector<ref_node>> alternatives(std::string &out, int depth)
    {
        std::vector<std::vector<ref_node>> alts;
        // One alternative two times in three, otherwise one to three, and each alternative holds
        // one to three items. The generator therefore never writes an empty alternative, which
        // BadPatterns shows is refused.
        unsigned count = 1 + (next(3) == 0 ? next(3) : 0);
        for (unsigned a = 0; a < count; a++) {
            if (a > 0)
                out += '!';
            std::vector<ref_node> seq;
            unsigned len = 1 + next(3);
            for (unsigned i = 0; i < len; i++)
                seq.push_back(item(out, depth));
            alts.push_back(seq);
        }
        return alts;
    }
};

using position_set = std::vector<bool>;

position_set ends_of_seq(const std::vector<ref_node> &seq, const std::string &s, position_set from);

position_set ends_of(const ref_node &n, const std::string &s, const position_set &from)
{
    size_t len = s.size();
    position_set out(len + 1, false);
    // For each reachable start i, marks where the single item can end. Groups and repeats are
    // handled after the loop because they work on the whole set at once.
    for (size_t i = 0; i <= len; i++) {
        if (!from[i])
            continue;
        switch (n.kind) {
        case 'c':
            if (i < len && static_cast<unsigned char>(s[i]) == n.byte)
                out[i + 1] = true;
            break;
        case '?':
            if (i < len)
                out[i + 1] = true;
            break;
        case '*':
            for (size_t j = i; j <= len; j++)
                out[j] = true;
            break;
        case '%': out[i] = true; break;
        case '^':
            if (i == 0)
                out[i] = true;
            break;
        case '$':
            if (i == len)
                out[i] = true;
            break;
        case '[':
            if (i < len && (n.members.find(s[i]) != std::string::npos) != n.negate)
                out[i + 1] = true;
            break;
        default: break;
        }
    }
    // A group unions the end sets of its sequences, each one started from the same set.
    if (n.kind == '{') {
        for (const auto &seq : n.alts) {
            position_set e = ends_of_seq(seq, s, from);
            for (size_t j = 0; j <= len; j++)
                out[j] = out[j] || e[j];
        }
    } else if (n.kind == '#') {
        // A repeat starts from the set itself, which covers zero repetitions, and applies its item
        // until no new position appears. Positions are only ever added, so this takes at most len
        // + 1 rounds.
        out = from;
        for (bool grew = true; grew;) {
            grew = false;
            position_set e = ends_of(n.alts[0][0], s, out);
            for (size_t j = 0; j <= len; j++)
                if (e[j] && !out[j])
                    out[j] = grew = true;
        }
    }
    return out;
}

position_set ends_of_seq(const std::vector<ref_node> &seq, const std::string &s, position_set from)
{
    // Threads the set through the items in order; once the set is empty it stays empty.
    for (const auto &n : seq)
        from = ends_of(n, s, from);
    return from;
}

}  // namespace

TEST(Pattern, AgreesWithReferenceOnGeneratedPatterns)
{
    generator g{12345};
    const char *subjects[] = {"", "a", "b", "ab", "ba", "aab", "abab", "bbba", "a]b-", "*!#a", "abba]ab"};
    for (int round = 0; round < 3000; round++) {
        std::string text;
        ref_node top = g.pattern(text);
        compiled c = compile(text);
        ASSERT_NE(c.start, 0) << text;
        for (const char *subject : subjects) {
            std::string s = subject;
            for (size_t start = 0; start <= s.size(); start++) {
                position_set from(s.size() + 1, false);
                from[start] = true;
                position_set e = ends_of(top, s, from);
                long want = -1;
                // The loop keeps the last true index, so want is the longest match's length, or -1
                // when no end is reachable.
                for (size_t j = start; j <= s.size(); j++)
                    if (e[j])
                        want = static_cast<long>(j - start);
                ASSERT_EQ(match(c, s, start), want)
                    << "pattern '" << text << "' subject '" << s << "' from " << start;
            }
        }
    }
}

TEST(Pattern, ArbitraryBytesNeverOverrunTheStates)
{
    // Whatever compiles runs within length + 1 states (checked by the sanitizers).
    generator g{777};
    // Every special byte of the language is drawn, plus "a" and "b". sizeof - 1 leaves out the
    // terminating NUL.
    const char alphabet[] = "ab*?%#!{}[]^$\\-";
    for (int round = 0; round < 20000; round++) {
        std::string text;
        unsigned len = 1 + g.next(12);
        for (unsigned i = 0; i < len; i++)
            text += alphabet[g.next(sizeof alphabet - 1)];
        // Exactly one slot per pattern byte and no spare, unlike compile, so the sanitizers see
        // any write past the text.
        std::vector<int> links(text.size());
        std::string owned = text;  // NUL-terminated copy
        int start = prepare_pattern(owned.c_str(), static_cast<int>(owned.size()), links.data());
        if (start == 0)
            continue;
        // Every link, -1 included, must be below the text's length.
        for (int link : links)
            ASSERT_LT(link, static_cast<int>(text.size())) << text;
        const int length = static_cast<int>(owned.size());
        std::vector<int> room(pattern_match_room(length));
        for (const char *s : {"", "ab", "a-]b*", "ba^$!"}) {
            std::string subject = s;
            // The results are not checked; only the memory accesses matter here.
            longest_pattern_match(owned.c_str(), length, links.data(), subject.data(), 0, subject.size(),
                                  start, room.data());
        }
    }
}

// The one-pass search against the search it replaces: the longest match tried
// at each start in turn.
namespace {

struct search_result {
    long at = -1;  // offset of the leftmost match, -1 for none
    long end = -1;
    // The defaulted comparison lets ASSERT_EQ compare both offsets, and operator<< below prints a
    // result as [at,end) when a check fails.
    bool operator==(const search_result &) const = default;
};

std::ostream &operator<<(std::ostream &out, const search_result &r)
{
    return out << "[" << r.at << "," << r.end << ")";
}

search_result per_start_search(const compiled &c, const std::string &subject, size_t start)
{
    const int length = static_cast<int>(c.text.size());
    std::vector<int> room(pattern_match_room(length));
    // Tries each offset from start up to, but not including, the subject's end and returns the
    // first one that matches, with the end of its longest match.
    for (size_t at = start; at < subject.size(); at++) {
        const char *end = longest_pattern_match(c.text.c_str(), length, c.links.data(), subject.data(), at,
                                                subject.size(), c.start, room.data());
        if (end)
            return {static_cast<long>(at), end - subject.data()};
    }
    return {};
}

search_result one_pass_search(const compiled &c, const std::string &subject, size_t start)
{
    // Guarded: the search stays within its room.
    std::vector<int> room(pattern_search_room(static_cast<int>(c.text.size())) + 1, -99);
    room.back() = 4242;
    const char *end = nullptr;
    // Returns the start of the match or null, and writes the match's end through the last
    // argument.
    const char *at =
        leftmost_pattern_match(c.text.c_str(), static_cast<int>(c.text.size()), c.links.data(),
                               subject.data(), start, subject.size(), c.start, room.data(), &end);
    EXPECT_EQ(room.back(), 4242);
    if (!at)
        return {};
    return {at - subject.data(), end - subject.data()};
}

// Both searches from every start offset of the subject.
void expect_same_searches(const compiled &c, const std::string &subject)
{
    for (size_t start = 0; start <= subject.size(); start++)
        ASSERT_EQ(one_pass_search(c, subject, start), per_start_search(c, subject, start))
            << "pattern '" << c.text << "' subject '" << subject << "' from " << start;
}

}  // namespace

TEST(PatternSearch, OnePassFindsWhatEachStartFinds)
{
    const char *patterns[] = {"a*b",     "b!ab*c", "c!abcd", "%",       "*",    "a$", "^a", "#a",
                              "#{ab}c",  "{x!y}z", "a%b",    "[^a]",    "?b!a", "$",  "^",  "a\\",
                              "#{a!b}c", "*/x",    "ab!a",   "{a!aa}b", "#?a$", "^*a"};
    const std::string subjects[] = {"",
                                    "a",
                                    "ab",
                                    "ba",
                                    "xabbc",
                                    "abce",
                                    "abcd",
                                    "aaab",
                                    "ababc",
                                    "zxzyz",
                                    "aab/x",
                                    std::string("ab\0ab", 5),
                                    std::string("b\0\0a", 4),
                                    std::string(40, 'a'),
                                    std::string(40, 'a') + "b"};
    for (const char *p : patterns) {
        compiled c = compile(p);
        ASSERT_NE(c.start, 0) << p;
        for (const std::string &s : subjects)
            expect_same_searches(c, s);
    }
}

TEST(PatternSearch, OnePassAgreesOnGeneratedPatternsAndSubjects)
{
    generator g{4711};
    const char bytes[] = {'a', 'b', ']', '-', '*', '\0'};
    for (int round = 0; round < 2000; round++) {
        std::string text;
        g.pattern(text);
        compiled c = compile(text);
        ASSERT_NE(c.start, 0) << text;
        for (int k = 0; k < 4; k++) {
            std::string s;
            // Subjects are 0 to 13 bytes long.
            for (unsigned len = g.next(14), i = 0; i < len; i++)
                s += bytes[g.next(g.next(8) == 0 ? 6 : 5)];  // now and then a NUL byte
            expect_same_searches(c, s);
        }
    }
}

TEST(PatternSearch, KeptFuzzInputsMatchFromTheStart)
{
    // Inputs on which the search once took seconds: a pattern, a NUL byte and
    // a subject. The leftmost match starts at once; from a later start the old
    // search is still quick, since nearly every offset matches.
    struct kept {
        const char *file;
        long end;  // of the match from offset 0
    } rows[] = {{"slow-unit-28916570", 306}, {"timeout-9ab73a9c", 417}};
    for (const kept &k : rows) {
        std::string input =
            harness::read_file(std::string(VESK_SOURCE_DIR) + "/tests/fuzz/findings/pattern/" + k.file);
        // Each file holds the pattern, a NUL and then the subject, so the first NUL splits them.
        size_t nul = input.find('\0');
        ASSERT_NE(nul, std::string::npos) << k.file;
        compiled c = compile(input.substr(0, nul));
        ASSERT_NE(c.start, 0) << k.file;
        std::string subject = input.substr(nul + 1);
        EXPECT_EQ(one_pass_search(c, subject, 0), (search_result{0, k.end})) << k.file;
        // From a third, a half and the last byte of the subject, the result must equal
        // per_start_search's.
        for (size_t start : {subject.size() / 3, subject.size() / 2, subject.size() - 1})
            EXPECT_EQ(one_pass_search(c, subject, start), per_start_search(c, subject, start))
                << k.file << " from " << start;
    }
}
