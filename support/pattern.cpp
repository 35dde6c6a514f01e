// Pattern matcher: compilation into a successor array, matching by a set of
// live pattern positions.
#include "support/pattern.h"

#include <vector>

namespace {

int byte_at(const char *text, int length, int pos)
{
    return pos < length ? static_cast<unsigned char>(text[pos]) : 0;
}

void set_position(pattern_reader *r, int pos)
{
    r->pos = pos;
    r->ch = byte_at(r->text, r->length, pos);
}

// Adds x to the set of count entries unless it is there already.
void add_state(int *states, int *count, int x)
{
    for (int k = 0; k < *count; k++)
        if (states[k] == x)
            return;
    states[(*count)++] = x;
}

// Reads one optionally quoted class member at *p; returns its byte.
int class_member(const unsigned char **p)
{
    const unsigned char *q = *p;
    if (*q == '\\') {
        *p = q + 2;
        return q[1];
    }
    *p = q + 1;
    return *q;
}

// Class test for the class whose "[" is at x. Compilation made sure the class is
// closed; it ends at the same "]" here. A "-" just before that "]" is a literal.
bool in_class(const char *text, int x, int c)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) + x + 1;
    bool negate = false;
    if (*p == '^') {
        negate = true;
        p++;
    }
    bool found = false;
    while (*p != ']') {
        int lo = class_member(&p);
        int hi = lo;
        if (p[0] == '-' && p[1] != ']') {
            p++;
            hi = class_member(&p);
        }
        if (lo <= c && c <= hi)
            found = true;
    }
    return found != negate;
}

}  // namespace

void pattern_step(pattern_reader *r) { set_position(r, r->pos + (r->ch == '\\' ? 2 : 1)); }

void pattern_patch_exits(int *links, int chain, int target)
{
    while (chain != -1) {
        int next = links[chain];
        links[chain] = target;
        chain = next;
    }
}

int pattern_join_exits(int *links, int a, int b)
{
    if (a == -1)
        return b;
    int x = a;
    while (links[x] != -1)
        x = links[x];
    links[x] = b;
    return a;
}

int pattern_parse_item(pattern_reader *r)
{
    int p = r->pos;
    int ch = r->ch;
    if (ch == '!' || ch == '}' || r->pos >= r->length) {
        r->bad = true;
        return -1;
    }
    pattern_step(r);
    switch (ch) {
    case '[':
        if (r->ch != ']') {
            while (r->ch != ']') {
                if (r->pos >= r->length) {
                    r->bad = true;
                    return -1;
                }
                pattern_step(r);
            }
        }
        pattern_step(r);
        return p;
    case '{': {
        if (++r->depth > PATTERN_MAX_DEPTH) {
            r->bad = true;
            return -1;
        }
        int chain = pattern_parse_alternatives(r, &r->links[p]);
        r->depth--;
        if (chain == -1 || r->ch != '}' || r->pos >= r->length) {
            r->bad = true;
            return -1;
        }
        pattern_step(r);
        return chain;
    }
    case '#': {
        if (++r->depth > PATTERN_MAX_DEPTH) {
            r->bad = true;
            return -1;
        }
        int chain = pattern_parse_item(r);
        r->depth--;
        if (chain == -1) {
            r->bad = true;
            return -1;
        }
        pattern_patch_exits(r->links, chain, p);
        return p;
    }
    default: return p;
    }
}

int pattern_parse_alternatives(pattern_reader *r, int *slot)
{
    int exits = -1;
    for (;;) {
        int chain = pattern_parse_item(r);
        if (chain == -1) {
            r->bad = true;
            return -1;
        }
        bool at_end = r->pos >= r->length;
        if (!at_end && r->ch != '!' && r->ch != '}') {
            pattern_patch_exits(r->links, chain, r->pos);
            continue;
        }
        exits = pattern_join_exits(r->links, chain, exits);  // the new chain is the short one
        if (at_end || r->ch == '}')
            return exits;
        // A new alternative: this "!" links to the next one of its group.
        *slot = r->pos;
        slot = &r->links[r->pos];
        pattern_step(r);
    }
}

int prepare_pattern(const char *text, int length, int *links)
{
    if (length < 0)
        return 0;
    for (int k = 0; k < length; k++)
        links[k] = -1;
    int first_alt = -1;
    pattern_reader r{text, links, 0, length, 0, 0, false};
    set_position(&r, 0);
    int chain = pattern_parse_alternatives(&r, &first_alt);
    // Anything left (a "}" at the top level) makes the pattern bad.
    if (r.bad || chain == -1 || r.pos < r.length)
        return 0;
    pattern_patch_exits(links, chain, -1);
    return first_alt;
}

const char *longest_pattern_match(const char *text, const int *links, const char *subject, size_t start,
                                  size_t length, int alt_start, int *states)
{
    int count = 0;
    states[count++] = 0;
    if (alt_start != -1)
        states[count++] = alt_start;
    const char *result = nullptr;
    for (size_t i = start;; i++) {
        int c = i < length ? static_cast<unsigned char>(subject[i]) : 0;
        // Closure: entries added during the pass are visited too.
        for (int k = 0; k < count; k++) {
            int x = states[k];
            if (x == -1)
                continue;
            int n = links[x];
            switch (text[x]) {
            case '#':
                add_state(states, &count, x + 1);
                add_state(states, &count, n);
                break;
            case '%':
            case '*': add_state(states, &count, n); break;
            case '{':
            case '!':
                add_state(states, &count, x + 1);
                if (n != -1)
                    add_state(states, &count, n);
                break;
            case '^':
                if (i == 0)
                    add_state(states, &count, n);
                break;
            case '$':
                if (c == 0)
                    add_state(states, &count, n);
                break;
            default: break;
            }
        }
        for (int k = 0; k < count; k++)
            if (states[k] == -1) {
                result = subject + i;
                break;
            }
        if (c == 0)
            return result;
        // Step over c, building the new set in place.
        int old_count = count;
        count = 0;
        for (int k = 0; k < old_count; k++) {
            int x = states[k];
            if (x == -1)
                continue;
            int next;
            switch (text[x]) {
            case '*': next = x; break;
            case '?': next = links[x]; break;
            case '[':
                if (!in_class(text, x, c))
                    continue;
                next = links[x];
                break;
            case '\\':
                if (c != static_cast<unsigned char>(text[x + 1]))
                    continue;
                next = links[x];
                break;
            case '!':
            case '#':
            case '$':
            case '%':
            case '^':
            case '{': continue;
            default:
                if (c != static_cast<unsigned char>(text[x]))
                    continue;
                next = links[x];
                break;
            }
            add_state(states, &count, next);
        }
        if (count == 0)
            return result;
    }
}

const char *longest_pattern_match_local(const char *text, int pattern_length, const int *links,
                                        const char *subject, size_t start, size_t length, int alt_start)
{
    std::vector<int> states(static_cast<size_t>(pattern_length > 0 ? pattern_length : 0) + 1);
    return longest_pattern_match(text, links, subject, start, length, alt_start, states.data());
}
