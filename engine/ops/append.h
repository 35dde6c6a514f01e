// Append and update: the checks that an archive can take new members, the
// scan to the end of the archive, the header type of the new members, and the
// cache of the newest modification time of every member name for the update
// rule.
#pragma once

#include <cstdint>

#include "engine/state/hdrtype.h"

struct file_info;

// Refusals of an update or append that need no archive: the archive on
// standard output, a compression option. Ends the program.
void refuse_append_options();
// Reads every member header to the end-of-archive blocks; with the update
// command fills the cache. Refuses, before anything is written, an archive
// that cannot take new members (a pipe, a compressed file, another header
// type than the one asked for), and settles the type of the new members: the
// archive's own, or for an empty archive the one of a new archive.
void scan_to_archive_end();
// Enters a member's name or keeps the newer time.
void update_cache_add(const file_info *info);
// True when a disk file is to be archived by the update rule.
bool is_newer_than_archived(const file_info *info);
// The bucket of a name: bytes XORed in, each shifted left by its position
// AND 7, modulo the bucket count.
unsigned update_cache_hash(const char *name, unsigned buckets);
// Forgets every entry (reset_run_state).
void forget_update_cache();
// Whether members of the asked header type may follow members read as the
// found type: the same format, or one whose first header reads as found (a
// pax or Sun archive whose first member needed no extended header reads as
// ustar; xustar and exustar differ only in when they write extended headers;
// odc shares the magic of cpio; an old tar header may fit no closer type).
bool header_type_fits_archive(header_type found, header_type asked);
