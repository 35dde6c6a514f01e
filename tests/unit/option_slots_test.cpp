// The check of option tables against their variables finds what is missing,
// extra or of the wrong kind.
#include "tests/unit/option_slots.h"

namespace {

// Its type is option_callback, so once stored in cb it is recorded as a callback slot rather than
// as a plain pointer.
option_result dummy_callback(const char *, void *) { return OPTION_ACCEPTED; }

// The variables as a front end passes them, recorded.
template <typename... T>
recorded_call call_with(const char *format, T... vars)
{
    // record_option_call always throws, so this records each argument with the static type that
    // template deduction gives it, the same way the substituted parser call in a front end does.
    try {
        record_option_call(nullptr, nullptr, format, vars...);
    } catch (const recorded_call &call) {
        return call;
    }
    return {};
}

}  // namespace

TEST(OptionSlots, VariablesMatchTheirEntries)
{
    int flag = 0, counter = 0;
    const char *text = nullptr;
    char letter = 0;
    int8_t small = 0;
    int16_t half = 0;
    int32_t word = 0;
    int64_t wide = 0;
    option_callback cb = dummy_callback;
    // In the first row 15 entries take 16 variables: "cb&" takes the callback and its argument,
    // "\\+x" and "+y" are booleans because an escaped or leading "+" stays in the name, and the
    // lone "?" is a character entry with an empty name. In "n#q", read_table stops at "q", which
    // is no size letter, and reports it.
    struct row {
        const char *what;
        recorded_call call;
        bool fits;
    } rows[] = {
        {"one of each kind",
         call_with("b,s*,t* ,c?,n#,nc#c,ns#s,nl#L,nll#lL,v+,vc+C,cb&,\\+x,+y,?", &flag, &text, &text, &letter,
                   &counter, &small, &half, &word, &wide, &counter, &small, cb, &wide, &flag, &flag, &letter),
         true},
        {"a callback's argument may be null", call_with("f&", cb, nullptr), true},
        {"an entry without its variable", call_with("a,b,c", &flag, &flag), false},
        {"a variable without its entry", call_with("a", &flag, &flag), false},
        {"a callback without its argument", call_with("f&,a", cb, &flag), false},
        {"a string where a boolean goes", call_with("a", &text), false},
        {"a boolean where a string goes", call_with("a*", &flag), false},
        {"a number of the wrong size", call_with("n#ll", &word), false},
        {"a counter of the wrong size", call_with("v+c", &flag), false},
        {"a character where a boolean goes", call_with("a", &letter), false},
        {"a value instead of a pointer", call_with("a", 1), false},
        {"a variable where the callback goes", call_with("f&", &flag, &flag), false},
        {"a malformed table", call_with("n#q", &flag), false},
    };
    // Only whether a mismatch was found is compared; the messages themselves are not checked.
    for (const row &r : rows)
        EXPECT_EQ(slot_mismatches(r.call).empty(), r.fits) << r.what << ": " << r.call.format;
}
