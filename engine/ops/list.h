// List mode and the listing lines that every operation prints.
#pragma once

#include <cstdint>

struct file_info;

void list_archive();
// The listing line of list mode, compare mode and the prompts. May point the
// owner names at decimal ids and mend a member without a type.
void print_long_listing(file_info *info);
// The one-line report of a member that an operation handles.
void print_verbose_line(file_info *info);
// The permission text of the mode bits into buffer (at least 13 bytes).
void format_mode_string(const file_info *info, char *buffer, uint32_t mode);
