// Compare mode: archive members against the file system. Each selected
// member is compared in the attributes of opt_diffopts that its format can
// hold; a member that differs gets one line naming the differences. Like
// extraction, comparison looks only below the current directory: names with
// "..", absolute names and ways through symbolic links that lead outside are
// refused (unless allowed by the options).
#pragma once

#include <cstdint>
#include <cstdio>

struct file_info;

// Reads the whole archive, comparing the selected members.
void diff_archive();
// Compares one member just read (its name final), prints its line, and
// consumes its data.
void diff_member(file_info *info);
// Forgets the driver's buffers, the disk side's among them, whose size is
// the record size of the run that made it (reset_run_state).
void forget_comparison();
// True when the entry list of a directory member ("KORVAN.dir", only its
// f_dirlen bytes) differs from the disk directory's, or the directory cannot
// be read. Detail lines go to stream with the verbose levels.
bool compare_dir_contents(FILE *stream, file_info *info);
// True when the disk file holds the member's data; consumes the data.
bool diff_file_data(file_info *info);
// lead, the names of the attribute bits of mask joined by ",", a newline.
void print_diff_names(FILE *stream, const char *lead, uint32_t mask);
// "," first when separator is set, then the name.
void print_diff_name(FILE *stream, const char *name, bool separator);
