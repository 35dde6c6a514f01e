// Memory that is either obtained or ends the program with a message naming
// what it was for ("Cannot allocate memory for %s."), status the error number.
#pragma once

#include <cstddef>

void *alloc_or_exit(size_t size, const char *what);
// A null pointer is allocated fresh.
void *realloc_or_exit(void *pointer, size_t size, const char *what);
// An owned copy of text ("saved string").
char *strdup_or_exit(const char *text);
