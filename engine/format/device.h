// Device numbers: the host's minor-number width and the major/minor splits.
#pragma once

#include <cstdint>

// Low bits of a device number that the host keeps as the minor number
// (contiguous part); 8 on Linux.
extern int dev_minorbits;
extern int dev_minor_mask;
// Entry n is 2^n - 1, for n = 0 to 32.
extern const uint32_t minor_mask_table[33];

// Computes dev_minorbits and dev_minor_mask; with debug prints
// "dev_minorbits:    %d" to standard error.
void init_minor_bits(int debug);
// Both back to 0, as before init_minor_bits (reset_run_state).
void forget_minor_bits();

// The host's device number of a major and a minor number, and back.
uint64_t host_device(uint32_t major_no, uint32_t minor_no);
uint32_t host_major(uint64_t dev);
uint32_t host_minor(uint64_t dev);

// A device number packed as major << minorbits | minor (archive headers).
// minorbits from 0 to 32 (counts outside are taken as the nearest); the
// major part keeps the bits above the minor.
void split_packed_device(uint64_t packed, int minorbits, uint64_t *major_no, uint32_t *minor_no);
// The packed form; false when the minor does not fit in minorbits or the
// result does not fit in 64 bits.
bool pack_device(uint64_t major_no, uint32_t minor_no, int minorbits, uint64_t *packed);
