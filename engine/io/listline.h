// The listing lines of members. Every operation prints them, and so do the
// writers of volume labels and sparse members in this layer.
#pragma once

#include <cstdint>

struct file_info;

// The listing line of list mode, compare mode and the prompts. May point the
// owner names at decimal ids and mend a member without a type.
void print_long_listing(file_info *info);
// The one-line report of a member that an operation handles.
void print_verbose_line(file_info *info);
// The permission text of the mode bits into buffer (at least 13 bytes).
void format_mode_string(const file_info *info, char *buffer, uint32_t mode);
