// Option parser: walks the argument vector and matches option words against
// the entries of an option table, storing values or calling callbacks.
#include "support/getargs.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "support/bytes.h"
#include "support/condition.h"

namespace {

const char TYPE_CHARS[] = "#?*&+";

// The variable list of a storing parse; null in skip mode.
struct arg_list {
    va_list ap;
};

// A private copy of the variable list, read entry by entry.
struct var_reader {
    va_list ap;
    bool on;
    explicit var_reader(arg_list *vars) : on(vars != nullptr)
    {
        if (on)
            va_copy(ap, vars->ap);
    }
    ~var_reader()
    {
        if (on)
            va_end(ap);
    }
    var_reader(const var_reader &) = delete;
    var_reader &operator=(const var_reader &) = delete;
};

// One parsed table entry.
struct option_entry {
    const char *name;      // first character of the name in the table
    const char *name_end;  // just past the name (escapes included)
    char type;             // 0 for a boolean, else one of TYPE_CHARS
    int size;              // for "#" and "+": 8, 16, 32, 64 or 0 for int
    bool no_glue;          // "* ": the value may not be glued to the name
    const char *bad;       // the character that breaks the entry, or null
    const char *next;      // the following entry, or null after the last
};

bool is_type_char(char c) { return c != '\0' && std::strchr(TYPE_CHARS, c) != nullptr; }

// Checks that the entry ends after its type and size letters: "," or the end.
void check_entry_end(const char *p, option_entry *e)
{
    e->bad = nullptr;
    if (*p == ',') {
        e->next = p + 1;
    } else if (*p == '\0') {
        e->next = nullptr;
    } else {
        e->bad = p;
        e->next = nullptr;
    }
}

void parse_entry(const char *p, option_entry *e)
{
    e->name = p;
    e->type = 0;
    e->size = 0;
    e->no_glue = false;
    // A leading "+" followed by more text is a name character.
    if (*p == '+' && p[1] != ',' && p[1] != '\0')
        p++;
    while (*p && *p != ',' && !is_type_char(*p)) {
        if (*p == '\\' && p[1])
            p++;
        p++;
    }
    e->name_end = p;
    if (is_type_char(*p)) {
        e->type = *p++;
        if (e->type == '#' || e->type == '+') {
            char c = *p;
            if (c == 'c' || c == 'C') {
                e->size = 8;
                p++;
            } else if (c == 's' || c == 'S') {
                e->size = 16;
                p++;
            } else if (c == 'i' || c == 'I') {
                p++;
            } else if (c == 'l' || c == 'L') {
                p++;
                e->size = 32;
                if (*p == 'l' || *p == 'L') {
                    e->size = 64;
                    p++;
                }
            }
        } else if (e->type == '*' && *p == ' ') {
            e->no_glue = true;
            p++;
        }
    }
    check_entry_end(p, e);
}

// Compares the entry's name with the start of text; returns the position in
// text just past the name, or null.
const char *match_name(const option_entry &e, const char *text)
{
    for (const char *n = e.name; n < e.name_end; n++) {
        if (*n == '\\' && n + 1 < e.name_end)
            n++;
        if (*text != *n)
            return nullptr;
        text++;
    }
    return text;
}

// The single character of a one-character name, or 0.
char single_name_char(const option_entry &e)
{
    const char *n = e.name;
    if (n < e.name_end && *n == '\\' && n + 1 < e.name_end)
        n++;
    return n + 1 == e.name_end ? *n : 0;
}

option_result bad_format(const char *at)
{
    signal_condition("getarg_bad_format", const_cast<char *>(at));
    return OPTION_BAD_FORMAT;
}

void read_vars(var_reader &vr, const option_entry &e, option_callback *fn, void **var)
{
    *fn = nullptr;
    *var = nullptr;
    if (!vr.on)
        return;
    if (e.type == '&')
        *fn = va_arg(vr.ap, option_callback);
    *var = va_arg(vr.ap, void *);
}

// Reads the table entry at *p with its variables and steps *p to the next
// entry; false for a malformed entry (e->bad says where).
bool next_entry(const char **p, var_reader &vr, option_entry *e, option_callback *fn, void **var)
{
    parse_entry(*p, e);
    if (e->bad)
        return false;
    read_vars(vr, *e, fn, var);
    *p = e->next;
    return true;
}

int64_t size_min(int size)
{
    switch (size) {
    case 8: return INT8_MIN;
    case 16: return INT16_MIN;
    case 32: return INT32_MIN;
    case 64: return INT64_MIN;
    default: return INT_MIN;
    }
}

int64_t size_max(int size)
{
    switch (size) {
    case 8: return INT8_MAX;
    case 16: return INT16_MAX;
    case 32: return INT32_MAX;
    case 64: return INT64_MAX;
    default: return INT_MAX;
    }
}

int64_t load_sized(const void *var, int size)
{
    switch (size) {
    case 8: return *static_cast<const int8_t *>(var);
    case 16: return *static_cast<const int16_t *>(var);
    case 32: return *static_cast<const int32_t *>(var);
    case 64: return *static_cast<const int64_t *>(var);
    default: return *static_cast<const int *>(var);
    }
}

void store_sized(void *var, int size, int64_t value)
{
    switch (size) {
    case 8: *static_cast<int8_t *>(var) = static_cast<int8_t>(value); break;
    case 16: *static_cast<int16_t *>(var) = static_cast<int16_t>(value); break;
    case 32: *static_cast<int32_t *>(var) = static_cast<int32_t>(value); break;
    case 64: *static_cast<int64_t *>(var) = value; break;
    default: *static_cast<int *>(var) = static_cast<int>(value); break;
    }
}

// Counters stop at the largest value of their size instead of wrapping.
void add_to_counter(void *var, int size, int64_t amount)
{
    int64_t old = load_sized(var, size);
    int64_t max = size_max(size);
    // amount is at least 1 and at most a word's length: max - amount cannot overflow.
    store_sized(var, size, old > max - amount ? max : old + amount);
}

// A "#" value: the whole text is one number with at least one digit that
// fits the variable's size.
bool parse_entry_number(const char *text, int size, int64_t *value)
{
    const char *end = text_to_int64(text, value);
    if (*end != '\0')
        return false;
    bool digit = false;
    for (const char *p = text; p < end; p++)
        digit = digit || (*p >= '0' && *p <= '9');
    return digit && *value >= size_min(size) && *value <= size_max(size);
}

bool is_name_value(const char *word)
{
    const char *p = word;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
           *p == '-')
        p++;
    return *p == '=';
}

// File argument (1) or option word (-3).
option_result classify_argument(const char *word)
{
    if (word[0] == '-' && word[1] == '\0')
        return OPTION_FILE;
    if (word[0] == '-' || word[0] == '+' || is_name_value(word))
        return OPTION_DECLINED;
    return OPTION_FILE;
}

// A word of several one-letter booleans and counters, such as -vvx.
option_result match_combined_flags(const char *letters, const char *format, arg_list *vars)
{
    const int MAX_LETTERS = 32;
    char letter[MAX_LETTERS];
    int count[MAX_LETTERS];
    void *var[MAX_LETTERS];
    char type[MAX_LETTERS];
    int size[MAX_LETTERS];
    bool bound[MAX_LETTERS];
    int n = 0;
    for (const char *p = letters; *p; p++) {
        int i = 0;
        while (i < n && letter[i] != *p)
            i++;
        if (i == n) {
            if (n == MAX_LETTERS)
                return OPTION_BAD;
            letter[n] = *p;
            count[n] = 0;
            bound[n] = false;
            n++;
        }
        count[i]++;
    }
    if (n == 0)
        return OPTION_BAD;

    var_reader vr(vars);
    for (const char *p = format; p;) {
        option_entry e;
        option_callback fn;
        void *v;
        if (!next_entry(&p, vr, &e, &fn, &v))
            return bad_format(e.bad);
        char c = single_name_char(e);
        if (c == 0 || is_type_char(c) || (e.type != 0 && e.type != '+'))
            continue;
        for (int i = 0; i < n; i++) {
            if (letter[i] == c) {
                bound[i] = true;
                var[i] = v;
                type[i] = e.type;
                size[i] = e.size;
            }
        }
    }

    for (int i = 0; i < n; i++) {
        if (!bound[i])
            return OPTION_BAD;
        if (!vars || !var[i])
            continue;
        if (type[i] == 0)
            *static_cast<int *>(var[i]) = 1;
        else
            add_to_counter(var[i], size[i], count[i]);
    }
    return OPTION_FILE;
}

// Steps onto the following argument to use it as a value; false when none.
bool take_next(int *argc, char ***argv, const char **value)
{
    if (*argc < 2)
        return false;
    (*argc)--;
    (*argv)++;
    *value = (*argv)[0];
    return true;
}

// One option word (at the vector) against the table.
option_result match_option(int *argc, char ***argv, const char *format, arg_list *vars)
{
    const char *word = (*argv)[0];
    int dashes = 0;
    const char *name = word;
    if (name[0] == '-') {
        dashes = 1;
        name++;
        if (name[0] == '-') {
            dashes = 2;
            name++;
        }
    }
    // Long names have at least two characters ("--x" and "--=x" are refused).
    if (dashes == 2 && std::strcspn(name, "=") <= 1)
        return OPTION_BAD;
    bool name_value = is_name_value(word);

    var_reader vr(vars);
    for (const char *p = format; p;) {
        option_entry e;
        option_callback fn;
        void *var;
        if (!next_entry(&p, vr, &e, &fn, &var))
            return bad_format(e.bad);

        if (e.name < e.name_end && e.name[0] == '+' && word[0] != '+')
            continue;
        const char *rest = match_name(e, name);
        if (!rest)
            continue;

        if (e.type == 0) {
            if (*rest != '\0')
                continue;
            if (var)
                *static_cast<int *>(var) = 1;
            return OPTION_FILE;
        }
        if (e.type == '+') {
            if (*rest != '\0' || e.name == e.name_end)
                continue;
            if (var)
                add_to_counter(var, e.size, 1);
            return OPTION_FILE;
        }
        if (e.type == '?') {
            const char *value;
            if (*rest == '=')
                value = rest + 1;
            else if (*rest != '\0' && dashes < 2 && !name_value)
                value = rest;
            else
                continue;
            if (value[0] == '\0' || value[1] != '\0')
                continue;
            if (var)
                *static_cast<char *>(var) = value[0];
            return OPTION_FILE;
        }

        // "*", "#" and "&": the value. "name=" gives an empty one: the next
        // word is never taken for it.
        const char *value;
        bool took = false;
        if (*rest == '\0') {
            if (!take_next(argc, argv, &value))
                return OPTION_BAD;
            took = true;
        } else if (*rest == '=') {
            value = rest + 1;
        } else {
            if (dashes == 2)
                continue;
            if (name_value) {
                if (e.type != '&' || (word[0] != '-' && e.name != e.name_end))
                    continue;
            } else if (e.no_glue) {
                continue;
            }
            value = rest;
        }

        if (e.type == '*') {
            if (var)
                *static_cast<const char **>(var) = value;
            return OPTION_FILE;
        }
        if (e.type == '#') {
            int64_t number;
            if (!parse_entry_number(value, e.size, &number)) {
                if (took) {
                    (*argc)++;
                    (*argv)--;
                }
                continue;
            }
            if (var)
                store_sized(var, e.size, number);
            return OPTION_FILE;
        }
        // "&": in skip mode the value is stepped over without a call.
        if (!vars || !fn)
            return OPTION_FILE;
        option_result r = fn(value, var);
        if (r == OPTION_DECLINED)
            continue;
        return r;
    }

    if (dashes == 2)
        return OPTION_BAD;
    return match_combined_flags(name, format, vars);
}

option_result walk_arguments(int *argc, char ***argv, const char *format, arg_list *vars)
{
    while (*argc > 0) {
        const char *word = (*argv)[0];
        if (!word)
            return OPTION_END;
        if (std::strcmp(word, "--") == 0) {
            (*argc)--;
            (*argv)++;
            return *argc > 0 ? OPTION_FILE : OPTION_END;
        }
        if (classify_argument(word) == OPTION_FILE)
            return OPTION_FILE;
        option_result r = match_option(argc, argv, format, vars);
        if (r != OPTION_FILE)
            return r;
        (*argc)--;
        (*argv)++;
    }
    return OPTION_END;
}

option_result walk_all(int *argc, char ***argv, const char *format, arg_list *vars)
{
    for (;;) {
        option_result r = walk_arguments(argc, argv, format, vars);
        if (r != OPTION_FILE)
            return r;
        (*argc)--;
        (*argv)++;
    }
}

}  // namespace

option_result parse_options_va(int *argc, char ***argv, const char *format, va_list vars)
{
    arg_list list;
    va_copy(list.ap, vars);
    option_result r = walk_arguments(argc, argv, format, &list);
    va_end(list.ap);
    return r;
}

option_result parse_all_options_va(int *argc, char ***argv, const char *format, va_list vars)
{
    arg_list list;
    va_copy(list.ap, vars);
    option_result r = walk_all(argc, argv, format, &list);
    va_end(list.ap);
    return r;
}

option_result parse_options(int *argc, char ***argv, const char *format, ...)
{
    va_list vars;
    va_start(vars, format);
    option_result r = parse_options_va(argc, argv, format, vars);
    va_end(vars);
    return r;
}

option_result parse_all_options(int *argc, char ***argv, const char *format, ...)
{
    va_list vars;
    va_start(vars, format);
    option_result r = parse_all_options_va(argc, argv, format, vars);
    va_end(vars);
    return r;
}

option_result skip_to_file_argument(int *argc, char ***argv, const char *format)
{
    return walk_arguments(argc, argv, format, nullptr);
}
