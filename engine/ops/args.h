// The file arguments of a run: counting them, the "-C dir" options among
// them, and the name list file.
#pragma once

// Number of file arguments (the vector without the program name).
int count_file_args(int argc, char **argv, const char *table);
// Takes the "-C dir" options at the current position into *dir and leaves the
// vector at the next file argument: 1 there (also a word protected by "--",
// which the caller must take as it is, without parsing it again), 0 at the end.
int take_dir_arg(int *argc, char ***argv, const char **dir);
// The next name argument of a listing, extraction or comparison, with the "-C"
// directory in force taken into current_dir_arg: 1 with the vector at it, 0 at
// the end.
int next_name_arg(int *argc, char ***argv);
void open_list_file();
