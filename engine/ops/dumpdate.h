// The dump-dates file.
#pragma once

void read_dump_dates(const char *path);
void write_dump_dates(const char *path);
