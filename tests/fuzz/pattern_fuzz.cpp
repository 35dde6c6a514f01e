// The pattern compiler and matcher: the input is a pattern, a NUL byte and a
// subject. The subject is searched in one pass for the leftmost longest match,
// as the substitutions do, and matched from its start, as the name selection
// does; each answer must agree with the other, and on short inputs with the
// longest match tried at every start in turn.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/pattern.h"

namespace {

struct input {
    std::vector<char> pattern;  // with the NUL the matcher may read after a final "\"
    std::vector<int> links;
    int alt;
    std::vector<char> subject;
    std::vector<int> room;
};

const char *longest_from(input &in, size_t start)
{
    return longest_pattern_match(in.pattern.data(), static_cast<int>(in.pattern.size() - 1), in.links.data(),
                                 in.subject.data(), start, in.subject.size(), in.alt, in.room.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = (const char *)data;
    const char *nul = (const char *)memchr(bytes, '\0', size);
    size_t pattern_len = nul ? (size_t)(nul - bytes) : size;
    if (pattern_len > 4096)
        return -1;
    input in;
    in.pattern.assign(bytes, bytes + pattern_len);
    in.pattern.push_back('\0');
    if (nul)
        in.subject.assign(nul + 1, bytes + size);
    in.links.resize(pattern_len ? pattern_len : 1);
    in.alt = prepare_pattern(in.pattern.data(), (int)pattern_len, in.links.data());
    if (in.alt == 0)
        return 0;
    in.room.resize(pattern_match_room((int)pattern_len));
    std::vector<int> room(pattern_search_room((int)pattern_len));
    const char *subject = in.subject.data(), *end = nullptr;
    size_t length = in.subject.size();
    const char *at = leftmost_pattern_match(in.pattern.data(), (int)pattern_len, in.links.data(), subject, 0,
                                            length, in.alt, room.data(), &end);
    if (at && (at < subject || at >= subject + length || end < at || end > subject + length))
        __builtin_trap();  // a match lies within the subject
    const char *from_start = longest_from(in, 0);
    if (length > 0 && at != subject && from_start != nullptr)
        __builtin_trap();  // a match at 0 is the leftmost one
    if (at && (at == subject ? from_start : longest_from(in, (size_t)(at - subject))) != end)
        __builtin_trap();  // the longest match at its start
    if (length <= 32 && pattern_len <= 256)
        for (size_t start = 0; start < (at ? (size_t)(at - subject) : length); start++)
            if (longest_from(in, start) != nullptr)
                __builtin_trap();  // no match further left
    return 0;
}
