// The name list file of a listing, extraction or comparison: names read one
// per line, kept in hash buckets and looked up by exact name.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/format/fileinfo.h"

// Longest name taken from the file (the host's bound); longer lines are refused.
constexpr int NAME_LIST_MAX = (int)MAX_NAME_BYTES;

// Reads the names of stream (left open) into `buckets` hash buckets, each as
// it selects members (selected_part). Empty lines
// are skipped; longer lines than NAME_LIST_MAX are reported and skipped. A
// read error ends the program with its error number.
void build_name_list(FILE *stream, int buckets);
// True when the name is listed. A member stored with a final "/" is also found
// under its name without it (the listed "d" selects the member "d/").
bool name_list_lookup(const char *name);
// Bucket of the first len bytes of name.
unsigned name_list_hash(const char *name, size_t len, unsigned buckets);

// The part of a name argument (or of a name list line) that selects members:
// where the members' names lose their leading "/" (extraction and
// comparison, unless absolute names are kept), the text after its leading
// "/", as the names it is to select are taken; elsewhere the whole text.
const char *selected_part(const char *text);

// Forgets every name (for tests; the program reads one list per run).
void free_name_list();
