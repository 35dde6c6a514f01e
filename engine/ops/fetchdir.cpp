// Whole directories as name lists.
#include "engine/ops/fetchdir.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/state/mem.h"

namespace {

int compare_entries(const void *a, const void *b)
{
    return dir_entry_compare(*(char *const *)a, *(char *const *)b);
}

bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

char *fetchdir(const char *name, int *count, int *length, uint64_t **inodes)
{
    size_t page = (size_t)getpagesize();
    DIR *dir = opendir(name);
    if (dir == nullptr)
        return nullptr;
    size_t size = 2, used = 0;
    char *buffer = (char *)alloc_or_exit(size, "fetchdir");
    int n = 0;
    for (;;) {
        // readdir tells the end from a failure only by the error number.
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (is_dot_or_dotdot(entry->d_name))
            continue;
        size_t len = strlen(entry->d_name);
        size_t need = used + len + 4;
        if (need > size) {
            // Small buffers double, large ones grow a page at a time.
            if (size < 64)
                size = 32;
            while (size < need)
                size = size < page ? size * 2 : size + page;
            buffer = (char *)realloc_or_exit(buffer, size, "fetchdir");
        }
        buffer[used++] = 1;
        memcpy(buffer + used, entry->d_name, len + 1);
        used += len + 1;
        n++;
    }
    // A list cut short would leave names out of the archive unsaid.
    if (errno != 0) {
        int err = errno;
        free(buffer);
        closedir(dir);
        errno = err;
        return nullptr;
    }
    buffer[used] = '\0';
    buffer[used + 1] = '\0';
    closedir(dir);
    if (count)
        *count = n;
    if (length)
        *length = (int)used + 1;
    if (inodes)
        *inodes = nullptr;
    return buffer;
}

char **sortdir(char *entries, int *count)
{
    int n = count != nullptr ? *count : -1;
    if (n < 0) {
        n = 0;
        for (char *p = entries; *p != '\0'; p += strlen(p) + 1)
            n++;
    }
    char **sorted = (char **)alloc_or_exit(((size_t)n + 1) * sizeof(char *), "sortdir");
    char *p = entries;
    for (int i = 0; i < n; i++) {
        sorted[i] = p;
        p += strlen(p) + 1;
    }
    sorted[n] = nullptr;
    qsort(sorted, (size_t)n, sizeof(char *), compare_entries);
    if (count)
        *count = n;
    return sorted;
}

int dir_entry_compare(const char *a, const char *b)
{
    return strcmp(a + 1, b + 1);  // strcmp compares as unsigned characters
}

int compare_sorted_dirs(int count_a, char **a, int count_b, char **b, char **only_a, char **only_b,
                        int *count_only_a, int *count_only_b)
{
    int i = 0, j = 0, na = 0, nb = 0;
    while (i < count_a && j < count_b) {
        int c = dir_entry_compare(a[i], b[j]);
        if (c == 0) {
            i++;
            j++;
        } else if (c < 0) {
            if (only_a)
                only_a[na] = a[i];
            na++;
            i++;
        } else {
            if (only_b)
                only_b[nb] = b[j];
            nb++;
            j++;
        }
    }
    for (; i < count_a; i++, na++)
        if (only_a)
            only_a[na] = a[i];
    for (; j < count_b; j++, nb++)
        if (only_b)
            only_b[nb] = b[j];
    if (count_only_a)
        *count_only_a = na;
    if (count_only_b)
        *count_only_b = nb;
    return na + nb;
}
