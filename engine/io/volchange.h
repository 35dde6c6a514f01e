// Volume changes: closing a volume, the new-volume script or the prompt on
// the terminal, opening the next volume; the headers that open a new output
// volume around the record held back; the checks of a new input volume.
// The record buffer and the member-header writer call these.
#pragma once

#include <cstdint>

// True while begin_new_volume works.
extern bool volume_change_active;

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
