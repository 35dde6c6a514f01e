// Whole directories as name lists.
#include "engine/ops/fetchdir.h"

#include <dirent.h>
#include <fcntl.h>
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

// An entry buffer being filled.
struct entry_list {
    char *buffer;
    size_t size, used;
    int count;
    size_t page;
};

void add_entry(entry_list &list, const char *name)
{
    size_t len = strlen(name);
    // Room for the marker byte, the name, its NUL and the two final NULs, so the terminators
    // written after the loop always fit, even with no entries in the starting 2-byte buffer.
    size_t need = list.used + len + 4;
    if (need > list.size) {
        // Small buffers double, large ones grow a page at a time.
        if (list.size < 64)
            list.size = 32;
        while (list.size < need)
            list.size = list.size < list.page ? list.size * 2 : list.size + list.page;
        list.buffer = (char *)realloc_or_exit(list.buffer, list.size, "fetchdir");
    }
    // The marker byte 1 starts each entry; dir_entry_compare skips it when sorting.
    list.buffer[list.used++] = 1;
    memcpy(list.buffer + list.used, name, len + 1);
    list.used += len + 1;
    list.count++;
}

}  // namespace

char *fetchdir(const char *name, int *count, int *length, uint64_t **inodes)
{
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char *buffer = fetchdir_fd(fd, count, length, inodes);
    // close may change errno; it is saved so the caller sees the error of the read, if any.
    int err = errno;
    close(fd);
    errno = err;
    return buffer;
}

char *fetchdir_fd(int fd, int *count, int *length, uint64_t **inodes)
{
    // The host's entries straight into a buffer of ours: no directory
    // stream, and the descriptor stays the caller's.
    alignas(struct dirent64) static char block[32768];
    entry_list list = {(char *)alloc_or_exit(2, "fetchdir"), 2, 0, 0, (size_t)getpagesize()};
    for (;;) {
        // Each record is as long as its d_reclen says, so the walk below steps by that, not by the
        // name's length.
        ssize_t got = getdents64(fd, block, sizeof block);
        // An interrupted read is retried, so a signal cannot end the list early.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A list cut short would leave names out of the archive unsaid.
            int err = errno;
            free(list.buffer);
            errno = err;
            return nullptr;
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const struct dirent64 *entry = (const struct dirent64 *)(block + at);
            at += entry->d_reclen;
            if (!is_dot_or_dotdot(entry->d_name))
                add_entry(list, entry->d_name);
        }
    }
    // Two NULs end the buffer: the first ends the walk in sortdir, which then meets an empty
    // string.
    list.buffer[list.used] = '\0';
    list.buffer[list.used + 1] = '\0';
    if (count)
        *count = list.count;
    if (length)
        *length = (int)list.used + 1;
    if (inodes)
        *inodes = nullptr;
    return list.buffer;
}

char **sortdir(char *entries, int *count)
{
    int n = count != nullptr ? *count : -1;
    // Counting walks entry by entry until the empty string the final NULs make; "\1ab\0\1c\0\0\0"
    // counts 2.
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
    // Offset 1 passes the marker byte, so entries order by their names alone.
    return strcmp(a + 1, b + 1);  // strcmp compares as unsigned characters
}

int compare_sorted_dirs(int count_a, char **a, int count_b, char **b, char **only_a, char **only_b,
                        int *count_only_a, int *count_only_b)
{
    int i = 0, j = 0, na = 0, nb = 0;
    // Both arrays must be sorted by dir_entry_compare; equal names step both sides, and the
    // smaller one belongs only to its own list. With a = {a, c} and b = {b, c}: a goes to only_a,
    // b to only_b, c matches, giving 2.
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
    // Whatever is left in one array after the other runs out is found only in that array.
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
