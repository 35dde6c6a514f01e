// Volume headers and volume labels: the members that describe an archive
// volume (the label member "V", the global header of volume records, the
// continuation member "././@MultHeader"), written at the start of an archive
// and of every new volume, and checked on a new input volume.
#pragma once

#include <cstdint>

#include "engine/state/hdrtype.h"

struct file_info;

// "KORVAN.release" / "KORVAN.archtype" into the pending global header, in the
// formats that keep volume information there.
void xhdr_add_release();
void xhdr_add_archtype();
// The "KORVAN.volhdr.*" records of the own volume record, with the label.
void write_volhdr_records(const char *label);
// A run that writes several volumes, or a label, in a layout (type, whose
// properties are the current ones) that has no room for them (no volumes; no
// label member nor volume records) ends the program.
void refuse_layout_without_room(const char *label, header_type type);
// The volume header of an archive or a new volume; with_member also writes
// the label member where the format has one. An empty label is no label.
void write_volume_label(const char *label, bool with_member);
// The continuation member of a file cut by the end of the last volume.
void write_multivol_member(int64_t full_size, int64_t done);
// The headers of a new output volume, around the put-aside records of the
// member being written. data and n (the record held back) are not used;
// fifo is always false here.
void write_volume_headers(char *data, int64_t n, int fifo);
// A creation that wrote no member still writes the global records it has
// collected, before the end of the archive.
void write_pending_volume_records();
// True when no label is wanted or the label member's name equals it.
bool volume_label_matches(const file_info *info, const char *wanted);

// The bytes at the start of a volume (block, available bytes from it) that
// must be seen to decide which of them are volume headers; above available
// when more are needed. The look at a global header's data is bounded.
int64_t volume_group_bytes(const char *block, int64_t available);
// A new input volume: false when it is not the expected one (volume number,
// dump date, or where its continuation member resumes: cut_done is how much
// of the cut member was read before, -1 when unknown). *skip receives the
// blocks of volume headers to step over, which may reach past available
// when a global header is larger than the look.
bool check_new_volume(const char *block, int64_t available, int expected, int64_t cut_done, int64_t *skip);
// The same for a volume that begins with a global header.
bool check_volume_header(const char *block, int64_t available, int expected, int64_t cut_done, int64_t *skip);
