// Operations of the engine that are not built yet. Each is declared here with
// the signature its module will publish; engine/pending.cpp holds a stub that
// ends the run with a fatal "not built yet" message. When a module lands, its
// header replaces the declarations here and its stubs leave pending.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

// Name arguments and patterns.
int add_pattern_option(const char *pattern, void *unused);
int add_name_arg(const char *arg);
void close_pattern_list();
void report_unmatched();
// Name list file.
void build_name_list(FILE *stream, int buckets);
// Extended headers and volume headers.
void init_global_info_buffers();
void init_volume_info();
// Operations.
void list_archive();
void extract_archive(const char *label);
void diff_archive();
void scan_to_archive_end();
void run_create_mode(int argc, char **argv);
// Volume changes (called by the record buffer).
void change_volume(int next);
int64_t begin_new_volume(char *data, int64_t n);
void next_input_volume();
// cpio trailer (called by the record buffer at the end of the archive).
void write_cpio_trailer();
// Hard-link table.
void report_missing_links();
// Dump-dates file.
void read_dump_dates(const char *path);
void write_dump_dates(const char *path);
