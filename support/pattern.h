// Pattern matcher: "!" alternatives, "#" repetition, "{...}" groups, "%" empty,
// "?" one byte, "*" any bytes, "[...]" classes ("[^...]" negated), "^" and "$"
// anchors, "\" quoting. A pattern is compiled once into a links array (one int
// per pattern byte) and then run over subjects without backtracking. The pattern
// text must be followed by a NUL byte (the matcher reads the byte a final "\" quotes).
#pragma once

#include <cstddef>

// Deepest nesting of groups and repetitions a pattern may have.
constexpr int PATTERN_MAX_DEPTH = 200;

// Compilation state.
struct pattern_reader {
    const char *text;
    int *links;
    int pos;     // current position
    int length;  // pattern length
    int ch;      // byte at pos (unsigned), or 0 at or beyond length
    int depth;   // current nesting of groups and repetitions
    bool bad;    // a syntax error was met
};

// Compiles text[0..length) into links (length ints). Returns 0 for a bad pattern,
// else the alternative start: -1, or the position of the first top-level "!".
int prepare_pattern(const char *text, int length, int *links);

// Ints of room longest_pattern_match needs for a pattern of length bytes.
constexpr size_t pattern_match_room(int length) { return 2 * (static_cast<size_t>(length) + 1); }

// Runs a compiled pattern over subject[start..length). Returns the position just
// behind the longest match that begins at start, or null when there is none, in
// time proportional to the bytes read times the pattern length. room holds
// pattern_match_room(pattern_length) ints. A NUL byte in the subject ends it.
const char *longest_pattern_match(const char *text, int pattern_length, const int *links, const char *subject,
                                  size_t start, size_t length, int alt_start, int *room);

// The same with a state array of its own, sized for pattern_length.
const char *longest_pattern_match_local(const char *text, int pattern_length, const int *links,
                                        const char *subject, size_t start, size_t length, int alt_start);

// Ints of room leftmost_pattern_match needs for a pattern of length bytes.
constexpr size_t pattern_search_room(int length) { return 5 * (static_cast<size_t>(length) + 1); }

// Searches subject[start..length) in one pass for the leftmost offset at which
// a match begins, and the longest match there: the result of longest_pattern_match
// tried at start, start + 1, ... length - 1 in turn, in time proportional to the
// subject length times the pattern length. Returns the match's first byte and
// sets *end behind it, or returns null. room holds pattern_search_room ints; the
// subject is shorter than INT_MAX bytes.
const char *leftmost_pattern_match(const char *text, int pattern_length, const int *links,
                                   const char *subject, size_t start, size_t length, int alt_start, int *room,
                                   const char **end);

// Compilation steps (exposed for tests).
void pattern_step(pattern_reader *r);
int pattern_parse_item(pattern_reader *r);
int pattern_parse_alternatives(pattern_reader *r, int *slot);
void pattern_patch_exits(int *links, int chain, int target);
int pattern_join_exits(int *links, int a, int b);
