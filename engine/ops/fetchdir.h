// Reading a whole directory into one buffer of names, sorting such a list,
// and comparing two sorted lists.
//
// Entry buffer: per entry the marker byte 1, the name and a NUL, in the order
// the host returns them ("." and ".." left out); two NULs after the last.
#pragma once

#include <cstdint>

// The entry buffer of the directory (freed by the caller), or null when it
// cannot be opened (errno set). count, length and inodes may be null; the
// length counts every entry and one of the two final NULs; no inode list is
// kept (null).
char *fetchdir(const char *name, int *count, int *length, uint64_t **inodes);
// fetchdir of the directory open on fd, read from where fd stands; fd is
// left open.
char *fetchdir_fd(int fd, int *count, int *length, uint64_t **inodes);
// count + 1 pointers to the entries, sorted by name, the last null (freed by
// the caller). A count of -1 or null has the entries counted; the count is
// stored back when asked for.
char **sortdir(char *entries, int *count);
// The names after their marker bytes, byte by byte as unsigned values.
int dir_entry_compare(const char *a, const char *b);
// One merge pass over two sorted arrays: the entries found in only one list
// (into only_a / only_b when given, in sorted order, counted into their
// counts when given); returns the number of them.
int compare_sorted_dirs(int count_a, char **a, int count_b, char **b, char **only_a, char **only_b,
                        int *count_only_a, int *count_only_b);
