// Memory wrappers that end the program when the host has none left.
#include "engine/state/mem.h"

#include <cstdlib>
#include <cstring>

#include "support/diag.h"

void *alloc_or_exit(size_t size, const char *what)
{
    // A zero size asks for one byte instead, so a null result can only mean the allocation failed.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        fatal_errno("Cannot allocate memory for %s.\n", what);
    return p;
}

void *realloc_or_exit(void *pointer, size_t size, const char *what)
{
    // A null pointer goes through alloc_or_exit, so it gets the allocation message rather than the
    // realloc one.
    if (!pointer)
        return alloc_or_exit(size, what);
    void *p = std::realloc(pointer, size ? size : 1);
    if (!p)
        fatal_errno("Cannot realloc memory for %s.\n", what);
    return p;
}

char *strdup_or_exit(const char *text)
{
    // n counts the terminating NUL, so memcpy copies it too.
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(alloc_or_exit(n, "saved string"));
    std::memcpy(copy, text, n);
    return copy;
}
