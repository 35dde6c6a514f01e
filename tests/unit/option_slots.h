// Checks an option table against the variables its caller passes. A command
// line's source is compiled into its test with parse_all_options standing for
// record_option_call, which notes the format and the static type of every
// variable, and ends the parse there by throwing what it noted:
//
//     #include "tests/unit/option_slots.h"
//     #define parse_all_options record_option_call
//     #include "frontends/gnu/welmot.cpp"
//
// The table is then read entry by entry and each entry's variables are
// matched with the recorded ones: their number, and their kind where the
// entry says it (string, character, number or counter of a size, callback
// and its argument, boolean).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/getargs.h"

enum class slot_kind {
    integer,   // pointer to an integer of `size` bytes
    string,    // pointer to a char pointer
    callback,  // an option_callback
    pointer,   // any other pointer, or nullptr
    other,     // not a pointer at all
};

struct option_slot {
    slot_kind kind;
    size_t size;
};

// What a call of the option parser passed.
struct recorded_call {
    std::string format;
    std::vector<option_slot> slots;
};

template <typename T>
constexpr option_slot slot_of()
{
    using P = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<P, option_callback>) {
        return {slot_kind::callback, 0};
    } else if constexpr (std::is_same_v<P, std::nullptr_t>) {
        return {slot_kind::pointer, 0};
    } else if constexpr (std::is_pointer_v<P>) {
        using V = std::remove_cv_t<std::remove_pointer_t<P>>;
        if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>)
            return {slot_kind::integer, sizeof(V)};
        else if constexpr (std::is_pointer_v<V> &&
                           std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, char>)
            return {slot_kind::string, 0};
        else
            return {slot_kind::pointer, 0};
    } else {
        return {slot_kind::other, 0};
    }
}

template <typename... T>
option_result record_option_call(int *, char ***, const char *format, T...)
{
    throw recorded_call{format, {slot_of<T>()...}};
}

// One entry of a table and the variables it takes, in the parser's reading.
struct table_entry {
    std::string text;
    char type;    // 0 for a boolean
    size_t size;  // bytes of a "#" or "+" variable
};

// The entries of a table; false with a note where an entry is malformed.
inline bool read_table(const char *format, std::vector<table_entry> *entries, std::string *problem)
{
    for (const char *p = format; p;) {
        const char *start = p;
        if (*p == '+' && p[1] != ',' && p[1] != '\0')
            p++;
        while (*p && *p != ',' && !std::strchr("#?*&+", *p))
            p += *p == '\\' && p[1] ? 2 : 1;
        table_entry e{"", 0, sizeof(int)};
        if (*p && *p != ',')
            e.type = *p++;
        if (e.type == '#' || e.type == '+') {
            char c = (char)std::tolower((unsigned char)*p);
            if (c == 'c' || c == 's' || c == 'i' || c == 'l')
                p++;
            e.size = c == 'c' ? 1 : c == 's' ? 2 : c == 'l' ? 4 : sizeof(int);
            if (c == 'l' && (*p == 'l' || *p == 'L')) {
                e.size = 8;
                p++;
            }
        } else if (e.type == '*' && *p == ' ') {
            p++;
        }
        e.text = std::string(start, (size_t)(p - start));
        if (*p != ',' && *p != '\0') {
            *problem = "entry '" + e.text + "' is followed by '" + std::string(1, *p) + "'";
            return false;
        }
        entries->push_back(e);
        p = *p == ',' ? p + 1 : nullptr;
    }
    return true;
}

inline std::string slot_text(const option_slot &s)
{
    switch (s.kind) {
    case slot_kind::integer: return "pointer to a " + std::to_string(s.size) + "-byte integer";
    case slot_kind::string: return "pointer to a char pointer";
    case slot_kind::callback: return "callback";
    case slot_kind::pointer: return "other pointer";
    case slot_kind::other: return "no pointer";
    }
    return "?";
}

// What the entry's variables must be, checked against the recorded ones from
// *next on; "" when they fit.
inline std::string entry_mismatch(const table_entry &e, const std::vector<option_slot> &slots, size_t *next)
{
    std::vector<option_slot> wanted;
    switch (e.type) {
    case 0: wanted = {{slot_kind::integer, sizeof(int)}}; break;
    case '*': wanted = {{slot_kind::string, 0}}; break;
    case '?': wanted = {{slot_kind::integer, 1}}; break;
    case '#':
    case '+': wanted = {{slot_kind::integer, e.size}}; break;
    case '&': wanted = {{slot_kind::callback, 0}, {slot_kind::pointer, 0}}; break;
    }
    for (const option_slot &w : wanted) {
        if (*next >= slots.size())
            return "entry '" + e.text + "' has no variable left";
        const option_slot &got = slots[(*next)++];
        // A callback's argument may point at anything.
        bool any_pointer =
            w.kind == slot_kind::pointer && got.kind != slot_kind::callback && got.kind != slot_kind::other;
        if (!any_pointer && (got.kind != w.kind || got.size != w.size))
            return "entry '" + e.text + "' wants a " + slot_text(w) + ", variable " + std::to_string(*next) +
                   " is a " + slot_text(got);
    }
    return "";
}

// Every difference between a table and the variables passed with it.
inline std::vector<std::string> slot_mismatches(const recorded_call &call)
{
    std::vector<table_entry> entries;
    std::string problem;
    if (!read_table(call.format.c_str(), &entries, &problem))
        return {problem};
    std::vector<std::string> found;
    size_t next = 0;
    for (const table_entry &e : entries) {
        std::string m = entry_mismatch(e, call.slots, &next);
        if (!m.empty()) {
            found.push_back(m);
            break;  // the variables after it are out of step
        }
    }
    if (found.empty() && next != call.slots.size())
        found.push_back(std::to_string(entries.size()) + " entries take " + std::to_string(next) +
                        " variables, " + std::to_string(call.slots.size()) + " are passed");
    return found;
}

// Runs a command line's parse far enough to record its call of the parser.
inline recorded_call record_parse(void (*parse)(int, char **), const char *argv0)
{
    std::string name = argv0;
    char *argv[] = {name.data(), nullptr};
    try {
        parse(1, argv);
    } catch (const recorded_call &call) {
        return call;
    }
    ADD_FAILURE() << argv0 << ": the parse ended without calling the option parser";
    return {};
}

// The whole check for one command line.
inline void expect_option_slots_match(void (*parse)(int, char **), const char *argv0)
{
    recorded_call call = record_parse(parse, argv0);
    EXPECT_FALSE(call.format.empty()) << argv0;
    EXPECT_EQ(slot_mismatches(call), std::vector<std::string>{}) << argv0 << ": " << call.format;
}
