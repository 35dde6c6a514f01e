// The name list file: names read one per line, looked up by exact name.
#pragma once

#include <cstdio>

void build_name_list(FILE *stream, int buckets);
