// Statistics, problem counters and the exits that print them.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Error classes of file errors, one bit each; the keywords name them in the
// error-control file.
enum : int {
    EC_STAT = 0x1,
    EC_GETACL = 0x2,
    EC_OPEN = 0x4,
    EC_READ = 0x8,
    EC_WRITE = 0x10,
    EC_GROW = 0x20,
    EC_SHRINK = 0x40,
    EC_MISSLINK = 0x80,
    EC_NAMETOOLONG = 0x100,
    EC_FILETOOBIG = 0x200,
    EC_SPECIALFILE = 0x400,
    EC_READLINK = 0x800,
    EC_GETXATTR = 0x1000,
    EC_SETTIME = 0x10000,
    EC_SETMODE = 0x20000,
    EC_SECURITY = 0x40000,
    EC_LSECURITY = 0x80000,
    EC_SAMEFILE = 0x100000,
    EC_BADACL = 0x200000,
    EC_SETACL = 0x400000,
    EC_SETXATTR = 0x800000,
};

struct errcheck_keyword {
    const char *keyword;
    int bit;
};
// The 21 classes in table order, ended by a row with a null keyword.
extern const errcheck_keyword errcheck_keyword_table[];

// Counters of the problem summary; several classes share one.
struct problem_counter_set {
    int stat;
    int get_acl;
    int open;
    int read_write;
    int size_changed;
    int missing_links;
    int name_too_long;
    int file_too_big;
    int not_dumped;
    int get_xattr;
    int set_time;
    int set_modes;
    int security_path;
    int security_link;
    int same_file;
    int bad_acl;
    int set_acl;
    int set_xattr;
    int damaged;    // damage in the archive that a reader stepped over (no error class)
    int unmatched;  // name arguments that selected no member (no error class)
};
extern problem_counter_set problem_counters;

// The counter of an error class (the first bit set decides), or null for no class.
int *problem_counter_of(int error_class);
// Adds one to the class's counter, without asking the error-control file.
void count_problem(int error_class);
// Counts one piece of damage in the archive that a reader stepped over: a
// bad record, a field that cannot be read, a sparse map that does not fit,
// a block that is neither a header nor an end. The reader has said it,
// naming the block; the run then fails with the problem summary.
void count_damage();
// Counts name arguments that selected no member; each was said with its name.
void count_unmatched_names(int n);
// True when any counter is nonzero.
bool any_problems();

// Taken by print_statistics with the time option; starttime is set when the
// archive is opened.
extern struct timeval starttime;
extern struct timeval stoptime;

// Statistics and position of the archive. The one record is the variable of the
// same name (write `struct archive_stats` for the type); stats_ptr points to it.
struct archive_stats {
    int reading;                  // 1 after the last raw transfer was a read, 0 after a write
    int swapped;                  // -1 not yet known, 0 normal, 1 byte-swapped
    int hdrtype;                  // header type detected on the first header
    int volno;                    // current volume number, from 1
    int nblocks;                  // record size in 512-byte blocks (follows a shrunk first record)
    int64_t blocksize;            // record size in bytes
    int64_t lastsize;             // bytes of the last record read
    int64_t blocks;               // transfers of exactly blocksize bytes, this volume
    int64_t parts;                // bytes of all other transfers, this volume
    int64_t total_blocks;         // blocks of the earlier volumes
    int64_t total_parts;          // parts of the earlier volumes
    int64_t file_size;            // data size of the file being archived
    int64_t file_written;         // bytes of that file placed in the record so far
    int64_t record_file_size;     // file_size as of the last completed record write
    int64_t record_file_written;  // file_written as of the last completed record write
};

extern struct archive_stats archive_stats;
extern struct archive_stats *stats_ptr;

// Process id, 0 until the record buffer is allocated: no statistics before.
extern int own_pid;

// Guard bytes after the record area, each BUFFER_GUARD_BYTE. The record buffer
// points buffer_guard at them when it allocates the area.
constexpr int BUFFER_GUARD_SIZE = 10;
constexpr unsigned char BUFFER_GUARD_BYTE = 'U';
extern const unsigned char *buffer_guard;

// The counters, the times and the archive's statistics as before any run
// (reset_run_state).
void forget_statistics();
// False when the guard bytes were overwritten; true while no buffer is
// allocated. Only reads memory: safe in a signal handler.
bool buffer_guard_intact();

// Time from starttime to now (seconds, microseconds) as whole seconds and
// microseconds of the time line; returns the milliseconds for the rate (at
// least 1, so a clock that went backwards never divides by zero). Plain
// arithmetic: safe in a signal handler.
int64_t split_elapsed_time(int64_t now_sec, int64_t now_usec, int64_t *sec, int64_t *usec);

// Guard test, then the volume, total and time lines on standard error.
void print_statistics();
// Prints the summary when allowed; true when any counter is nonzero.
bool print_problem_summary();

// The exits: statistics and summary first. exit_with_summary exits with the code
// as given; the error exits turn -1 and 0 into 255.
[[noreturn]] void exit_with_summary(int code);
[[noreturn, gnu::format(printf, 2, 3)]] void error_exit_summary(int code, const char *format, ...);
// The current error number is printed as text and becomes the status (0 gives 255).
[[noreturn, gnu::format(printf, 1, 2)]] void error_exit_summary_errno(const char *format, ...);
[[noreturn]] void cannot_recover_exit(int code);
