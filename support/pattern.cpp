// Pattern matcher: compilation into a successor array, matching by a set of
// live pattern positions.
#include "support/pattern.h"

#include <algorithm>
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

// Where entries go that lead nowhere over a byte (-1 is the accept state).
constexpr int DEAD = -2;

// The positions entry x leads to without reading, at subject offset i before
// byte c (0 at the end): fills to and returns their count. Both steps are
// inlined into the matching loops, which run them for every byte and state.
[[gnu::always_inline]] inline int closure_targets(const char *text, const int *links, int x, size_t i, int c,
                                                  int to[2])
{
    int n = links[x];
    to[0] = n;
    switch (text[x]) {
    case '#':
        to[0] = x + 1;
        to[1] = n;
        return 2;
    case '%':
    case '*': return 1;
    case '{':
    case '!':
        to[0] = x + 1;
        to[1] = n;
        return n != -1 ? 2 : 1;
    case '^': return i == 0 ? 1 : 0;
    case '$': return c == 0 ? 1 : 0;
    default: return 0;
    }
}

// The position entry x leads to over byte c, or DEAD.
[[gnu::always_inline]] inline int step_target(const char *text, const int *links, int x, int c)
{
    switch (text[x]) {
    case '*': return x;
    case '?': return links[x];
    case '[': return in_class(text, x, c) ? links[x] : DEAD;
    case '\\': return c == static_cast<unsigned char>(text[x + 1]) ? links[x] : DEAD;
    case '!':
    case '#':
    case '$':
    case '%':
    case '^':
    case '{': return DEAD;
    default: return c == static_cast<unsigned char>(text[x]) ? links[x] : DEAD;
    }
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

const char *longest_pattern_match(const char *text, int pattern_length, const int *links, const char *subject,
                                  size_t start, size_t length, int alt_start, int *room)
{
    // The set holds each position once: seen (per position + 1) answers "in the
    // set?" at once, where a walk of the set would cost its length per entry.
    int n = pattern_length + 1;
    int *states = room, *seen = room + n;
    std::fill(seen, seen + n, 0);
    int count = 0;
    auto add = [&](int x) {
        if (!seen[x + 1]) {
            seen[x + 1] = 1;
            states[count++] = x;
        }
    };
    add(0);
    if (alt_start != -1)
        add(alt_start);
    const char *result = nullptr;
    for (size_t i = start;; i++) {
        int c = i < length ? static_cast<unsigned char>(subject[i]) : 0;
        // Closure: entries added during the pass are visited too.
        for (int k = 0; k < count; k++) {
            int x = states[k];
            if (x == -1)
                continue;
            int to[2];
            int m = closure_targets(text, links, x, i, c, to);
            for (int j = 0; j < m; j++)
                add(to[j]);
        }
        if (seen[0])  // the accept state
            result = subject + i;
        for (int k = 0; k < count; k++)
            seen[states[k] + 1] = 0;
        if (c == 0)
            return result;
        // Step over c, building the new set in place: entry k is read before
        // any later write, since each entry adds at most one.
        int old_count = count;
        count = 0;
        for (int k = 0; k < old_count; k++) {
            int x = states[k];
            int next = x == -1 ? DEAD : step_target(text, links, x, c);
            if (next != DEAD)
                add(next);
        }
        if (count == 0)
            return result;
    }
}

const char *longest_pattern_match_local(const char *text, int pattern_length, const int *links,
                                        const char *subject, size_t start, size_t length, int alt_start)
{
    std::vector<int> room(pattern_match_room(pattern_length > 0 ? pattern_length : 0));
    return longest_pattern_match(text, pattern_length, links, subject, start, length, alt_start, room.data());
}

namespace {

// The live positions of a search, each with the subject offset at which its
// match began. Lists are kept in the order of those offsets.
struct search_list {
    int *at;
    int *from;
    int count;
};

struct search_state {
    const char *text;
    const int *links;
    int *seen;         // per position + 1: nonzero while in the list being built
    search_list list;  // the closed list being built
    int done;          // entries of list whose closure is taken
    int accept_from;   // offset of the match that reached the accept state, or -1
};

void search_add(search_state *s, int x, int from)
{
    if (s->seen[x + 1])
        return;
    s->seen[x + 1] = 1;
    s->list.at[s->list.count] = x;
    s->list.from[s->list.count++] = from;
    if (x == -1)
        s->accept_from = from;
}

// Adds x with every position it leads to without reading. Taking each entry's
// closure whole before the next keeps the list in the order of offsets, so a
// position reached from several starts keeps the leftmost one.
void search_close(search_state *s, int x, int from, size_t i, int c)
{
    search_add(s, x, from);
    while (s->done < s->list.count) {
        int y = s->list.at[s->done++];
        int to[2];
        int m = y == -1 ? 0 : closure_targets(s->text, s->links, y, i, c, to);
        for (int j = 0; j < m; j++)
            search_add(s, to[j], from);
    }
}

void search_unmark(int *seen, const search_list &l)
{
    for (int k = 0; k < l.count; k++)
        seen[l.at[k] + 1] = 0;
}

}  // namespace

// A position reached from two starts has the same future from both, so only
// the leftmost start is kept: the leftmost start that matches keeps all of its
// positions, and its longest match is found as alone.
const char *leftmost_pattern_match(const char *text, int pattern_length, const int *links,
                                   const char *subject, size_t start, size_t length, int alt_start, int *room,
                                   const char **end)
{
    int n = pattern_length + 1;
    search_list stepped{room, room + n, 0};
    search_state s{text, links, room + 4 * n, {room + 2 * n, room + 3 * n, 0}, 0, -1};
    search_list &closed = s.list;
    for (int k = 0; k < n; k++)
        s.seen[k] = 0;
    int best = -1;  // offset of the leftmost match found so far
    size_t best_end = 0;
    for (size_t i = start;; i++) {
        int c = i < length ? static_cast<unsigned char>(subject[i]) : 0;
        closed.count = s.done = 0;
        s.accept_from = -1;
        for (int k = 0; k < stepped.count; k++)
            search_close(&s, stepped.at[k], stepped.from[k], i, c);
        if (best < 0 && i < length) {  // a new start, the rightmost so far
            search_close(&s, 0, static_cast<int>(i), i, c);
            if (alt_start != -1)
                search_close(&s, alt_start, static_cast<int>(i), i, c);
        }
        search_unmark(s.seen, closed);
        if (s.accept_from >= 0) {  // never right of best: those are dropped
            best = s.accept_from;
            best_end = i;
        }
        stepped.count = 0;
        if (c == 0) {  // a NUL byte ends the matches begun before it
            if (best >= 0 || i >= length)
                break;
            continue;
        }
        for (int k = 0; k < closed.count; k++) {
            int x = closed.at[k];
            if (x == -1 || (best >= 0 && closed.from[k] > best))
                continue;
            int next = step_target(text, links, x, c);
            if (next == DEAD || s.seen[next + 1])
                continue;
            s.seen[next + 1] = 1;
            stepped.at[stepped.count] = next;
            stepped.from[stepped.count++] = closed.from[k];
        }
        search_unmark(s.seen, stepped);
        if (stepped.count == 0 && best >= 0)
            break;
    }
    if (best < 0)
        return nullptr;
    *end = subject + best_end;
    return subject + best;
}
