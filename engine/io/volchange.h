// Volume changes: closing a volume, the new-volume script or the prompt on
// the terminal, opening the next volume; the headers that open a new output
// volume around the record held back; the checks of a new input volume.
// The top of engine/io: the record buffer asks for these through the routes
// below, which the main flow installs (install_volume_changer).
#pragma once

#include <cstdint>

struct volume_changer;

// The routes the record buffer takes to the volume changes: the next output
// volume opened with its headers (change_volume, begin_new_volume), the next
// input volume (next_input_volume), and a volume ended before a member that
// would not fit (next_output_volume, then the new volume's headers).
extern const volume_changer volume_changes;

// True while begin_new_volume works.
extern bool volume_change_active;
// Not in a volume change (reset_run_state: an end of the run may cut one).
void forget_volume_change();

// next = 1: on to the next volume; next = 0: the mounted volume did not
// match, the same one is asked for again.
void change_volume(int next);
// After change_volume(1) on a multivolume output: the new volume's headers
// with the start of the n bytes of data (the record held back) in its first
// record. Returns how many of the n bytes went out with them (0 when no
// headers were written: the record is then written whole).
int64_t begin_new_volume(char *data, int64_t n);
// A multivolume archive being read has ended its volume: the next one,
// checked, with its volume headers stepped over.
void next_input_volume();
// Creating with a volume size but without multivolume: ends this volume
// (end blocks and padding) and opens the next.
void next_output_volume();
