// Append and update: the scan to the end of the archive, and the cache of the
// newest modification time of every member name for the update rule.
#pragma once

#include <cstdint>

struct file_info;

// Reads every member header to the end-of-archive blocks; with the update
// command fills the cache.
void scan_to_archive_end();
// Enters a member's name or keeps the newer time.
void update_cache_add(const file_info *info);
// True when a disk file is to be archived by the update rule.
bool is_newer_than_archived(const file_info *info);
// The bucket of a name: bytes XORed in, each shifted left by its position
// AND 7, modulo the bucket count.
unsigned update_cache_hash(const char *name, unsigned buckets);
// Forgets every entry (tests).
void update_cache_clear();
