// The dump-dates file: for each dumped file system name and dump level, the
// time that dump began. One text line per entry:
//     name TAB blanks level seconds.microseconds local-time-text
// The file is read once into a list kept in file order, and rewritten in place.
#pragma once

#include "engine/state/runstate.h"

#include <cstdint>
#include <cstdio>

// Seconds and microseconds.
using dump_date = micro_time;

struct dump_date_entry {
    dump_date_entry *next;
    char *name;  // owned
    int level;
    dump_date date;
};

extern dump_date_entry *dump_dates_head;  // in file order
extern dump_date_entry *dump_dates_tail;  // new entries go behind it

// Reads every line of the file into the list. A missing file is a warning; one
// that cannot be opened or read otherwise ends the program.
void read_dump_dates(const char *path);
// Rewrites the file from the list without truncating it: what is left of a
// longer old content is overwritten with blanks.
void write_dump_dates(const char *path);
// Frees the list (a new run, or a test).
void clear_dump_dates();

// One line of the file.
void format_dump_date_line(FILE *stream, const char *name, int level, dump_date date);
// "the epoch" for 0 seconds, else the local time in 24 characters.
const char *dump_date_text(dump_date date);
// Parses one line (the name's tab is cut out of it) and records it; false when
// the line is not an entry.
bool parse_dump_date_line(char *line);
// Of the entries for name with a level below level, the last; null when none.
dump_date_entry *find_reference_dump(const char *name, int level);
// Adds an entry, or with replace changes the date of the one for name and
// level. Without replace a second entry for them is reported; one with other
// seconds ends the program. A name that a line cannot hold (empty, or with a
// newline or a tab followed by a blank) is refused with a message: false.
bool record_dump_date(const char *name, int level, dump_date date, bool replace);
dump_date_entry *new_dump_date_entry(const char *name, int level, dump_date date);
