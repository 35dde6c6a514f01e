// Error-control file: classes of file errors silenced per name pattern.
#include "engine/state/checkerr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/state/mem.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/pattern.h"
#include "support/stream.h"

// Entries in file order. read_error_control_file appends at the tail, so reading several files
// adds to the same list; clear_error_control_list empties it.
errcheck_node *errcheck_list = nullptr;
// Scratch buffer for longest_pattern_match, shared by every entry. It is reallocated after each
// file so that it fits the longest pattern in the whole list.
int *errcheck_state = nullptr;

namespace {

constexpr int LINE_ROOM = 8192;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Builds the entry of one line; ends the program on a bad line.
errcheck_node *parse_line(char *line, int length)
{
    // A line is "KEYWORDS<blanks>PATTERN". A line that is empty, starts with a blank or has no
    // blank is refused. Example: "ALL  *.tmp" (length 10) gives list_end 3, start 5 and
    // pattern_length 5.
    int list_end = 0;
    while (list_end < length && !is_blank(line[list_end]))
        list_end++;
    if (length == 0 || list_end == 0 || list_end == length)
        fatal_code(-1, "Bad error configuration line '%s'.\n", line);
    // Cutting the keyword list here lets parse_error_keywords stop at this end.
    line[list_end] = '\0';
    int start = list_end + 1;
    while (start < length && is_blank(line[start]))
        start++;
    int pattern_length = length - start;

    auto *node = static_cast<errcheck_node *>(alloc_or_exit(sizeof(errcheck_node), "errcheck node"));
    node->next = nullptr;
    node->class_bits = parse_error_keywords(line);
    node->length = pattern_length;
    node->pattern =
        static_cast<char *>(alloc_or_exit(static_cast<size_t>(pattern_length) + 1, "saved string"));
    memcpy(node->pattern, line + start, static_cast<size_t>(pattern_length) + 1);
    node->links = nullptr;
    node->alt_start = -1;
    // An empty pattern is kept uncompiled: it matches only an empty name.
    if (pattern_length > 0) {
        node->links = static_cast<int *>(
            alloc_or_exit(static_cast<size_t>(pattern_length) * sizeof(int), "compiled pattern"));
        // A result of 0 from prepare_pattern is taken as a bad pattern.
        node->alt_start = prepare_pattern(node->pattern, pattern_length, node->links);
        if (node->alt_start == 0)
            fatal_code(-1, "Bad pattern: '%s'.\n", shown(node->pattern));
    }
    return node;
}

}  // namespace

int parse_error_keywords(const char *text)
{
    // Keywords are separated by '|'. Each must equal a whole table entry, ending at '|', a blank
    // or the end of the text, and their bits are ORed together. An unknown keyword ends the
    // program.
    int bits = 0;
    const char *p = text;
    for (;;) {
        const errcheck_keyword *row = errcheck_keyword_table;
        for (; row->keyword != nullptr; row++) {
            size_t n = strlen(row->keyword);
            if (strncmp(p, row->keyword, n) == 0 && (p[n] == '|' || p[n] == ' ' || p[n] == '\0'))
                break;
        }
        if (row->keyword == nullptr)
            fatal_code(-1, "Bad flag '%s'\n", p);
        bits |= row->bit;
        const char *bar = strchr(p, '|');
        if (bar == nullptr)
            return bits;
        p = bar + 1;
    }
}

int read_error_control_file(const char *name)
{
    FILE *stream = open_file_stream(name, "r");
    if (stream == nullptr)
        fatal_errno("Cannot open '%s'.\n", shown(name));
    char *line = static_cast<char *>(alloc_or_exit(LINE_ROOM, "line buffer"));
    // Any existing entries are kept, and the longest length includes them, so the state buffer
    // covers every pattern.
    errcheck_node **tail = &errcheck_list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    int longest = 0;
    for (errcheck_node *n = errcheck_list; n != nullptr; n = n->next)
        if (n->length > longest)
            longest = n->length;
    int length;
    while ((length = read_stream_line(stream, line, LINE_ROOM)) >= 0) {
        errcheck_node *node = parse_line(line, length);
        if (node->length > longest)
            longest = node->length;
        *tail = node;
        tail = &node->next;
    }
    // A read error must not pass for the end of the file: that would silently
    // load fewer entries than the file holds.
    if (ferror(stream))
        fatal_errno("Error reading '%s'.\n", shown(name));
    close_file_stream(stream);
    free(line);
    // The state buffer is replaced only after all lines are in; a bad line has already ended the
    // program.
    free(errcheck_state);
    errcheck_state =
        static_cast<int *>(alloc_or_exit(pattern_match_room(longest) * sizeof(int), "pattern state"));
    return 0;
}

bool is_error_hidden(int error_class, const char *name)
{
    if (name == nullptr)
        name = "";
    size_t name_length = strlen(name);
    // The first entry whose class bits overlap error_class and whose pattern matches the whole
    // name hides the error. A match that stops before the end of the name does not count, and a
    // null name is matched as empty.
    for (const errcheck_node *n = errcheck_list; n != nullptr; n = n->next) {
        if ((n->class_bits & error_class) == 0)
            continue;
        if (n->length == 0) {
            if (name_length == 0)
                return true;
            continue;
        }
        const char *end = longest_pattern_match(n->pattern, n->length, n->links, name, 0, name_length,
                                                n->alt_start, errcheck_state);
        if (end == name + name_length)
            return true;
    }
    return false;
}

bool count_file_error(int error_class, const char *name)
{
    // The problem is counted only when no entry hides it; the result tells the caller whether it
    // was counted.
    if (is_error_hidden(error_class, name))
        return false;
    count_problem(error_class);
    return true;
}

void clear_error_control_list()
{
    while (errcheck_list != nullptr) {
        errcheck_node *next = errcheck_list->next;
        free(errcheck_list->pattern);
        free(errcheck_list->links);
        free(errcheck_list);
        errcheck_list = next;
    }
    // Resetting the pointer lets a later read start from nothing.
    free(errcheck_state);
    errcheck_state = nullptr;
}
