// ISO-8859-1 and UTF-8 conversion of names and texts in extended headers.
// Names on this host are bytes: they go into records and come back out as
// they are. The conversion is used only where a host's names are ISO-8859-1
// text (host_text_is_latin1).
#pragma once

#include <cstddef>

// To UTF-8: the destination needs room for twice the source plus the NUL.
// Both terminate the destination and return the bytes written without the NUL.
size_t latin1_to_utf8(char *dest, const char *src);
// Exactly n source bytes (NUL bytes among them are copied).
size_t latin1_to_utf8_n(char *dest, const char *src, size_t n);

// From UTF-8: never write more bytes than they read, plus the NUL, and may
// convert in place. True when every character was in ISO-8859-1; a character
// outside it (or a sequence cut off by the end of the source) becomes one "_".
bool utf8_to_latin1(char *dest, const char *src);
// Converts *count bytes and stores the bytes written (without the NUL) back.
bool utf8_to_latin1_n(char *dest, const char *src, size_t *count);

// True when the n bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF; NUL bytes count as characters).
bool is_valid_utf8(const char *text, size_t n);

// Set where the host's names are ISO-8859-1 text; false here, where a name
// is whatever bytes the file system holds.
extern bool host_text_is_latin1;

// The record writer's form of a host text: its bytes, or on an ISO-8859-1
// host its UTF-8 form. Room as for latin1_to_utf8_n.
size_t host_text_to_utf8_n(char *dest, const char *src, size_t n);
// The record reader's form: the value's bytes (true), or on an ISO-8859-1
// host, unless the header declared its names binary, the result of
// utf8_to_latin1_n. May convert in place.
bool utf8_to_host_text_n(char *dest, const char *src, size_t *count, bool binary);
