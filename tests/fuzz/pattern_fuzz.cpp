// The pattern compiler and matcher: the input is a pattern, a NUL byte and a
// subject. The subject is matched from every start position, as the name
// selection and the substitutions do.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = (const char *)data;
    const char *nul = (const char *)memchr(bytes, '\0', size);
    size_t pattern_len = nul ? (size_t)(nul - bytes) : size;
    if (pattern_len > 4096)
        return -1;
    // Exactly sized, with the NUL the matcher may read after a final "\".
    std::vector<char> pattern(bytes, bytes + pattern_len);
    pattern.push_back('\0');
    std::vector<char> subject;
    if (nul)
        subject.assign(nul + 1, bytes + size);
    std::vector<int> links(pattern_len ? pattern_len : 1);
    int alt = prepare_pattern(pattern.data(), (int)pattern_len, links.data());
    if (alt == 0)
        return 0;
    std::vector<int> states(pattern_len + 1);
    for (size_t start = 0; start <= subject.size(); start++) {
        const char *end = longest_pattern_match(pattern.data(), links.data(), subject.data(), start,
                                                subject.size(), alt, states.data());
        if (end != nullptr && (end < subject.data() + start || end > subject.data() + subject.size()))
            __builtin_trap();  // a match must lie within the subject
    }
    return 0;
}
