// The start directory, the one routine through which the engine changes
// directory, and the callbacks that move in-memory texts into and out of the
// archive through the ordinary member-data paths.
#pragma once

#include <cstdint>

// The working directory at start (set by the main flow from save_initial_dir),
// an owned copy; null until saved.
extern char *initial_dir;

// The current directory, of any length, as an owned copy; a failure ends the
// program ("Cannot get working directory").
char *save_initial_dir();
// A run starts (vesk_main): the working directory it finds at its first
// change of directory is kept, for the reset to return to. Changes made
// outside a run (a test calling dochdir alone) stay the caller's.
void watch_directory_changes();
// Frees the saved start directory and returns to the working directory the
// run found at its first change of directory (reset_run_state).
void forget_directory_changes();
// Changes directory; a failure prints "Cannot change directory to '%s'." and
// either ends the program (status the error number) or returns false. What
// was learned about names beneath the old directory is forgotten first
// (beneath_reset); work an operation keeps for names relative to it is the
// operation's to finish before the call.
bool dochdir(const char *dir, bool exit_on_failure);

// State of copy_from_archive_cb: where the next bytes go. The buffer must hold
// the member's data plus one byte: a NUL always follows the data.
struct move_cursor {
    char *next;
};
// Member-data callback: copies n bytes to the cursor, advances it, stores a NUL
// behind; returns n.
int64_t copy_from_archive_cb(void *cursor, const char *data, int64_t n);

// State of copy_to_archive_cb: the text, the bytes still to hand over (the text
// length plus its NUL, plus 1 more with MOVE_DIR_SLASH), flags.
constexpr int MOVE_DIR_SLASH = 1;  // a directory name: hand over name, "/", NUL
struct move_state {
    const char *text;
    int64_t left;
    int flags;
};
// Read callback for writing: gives up to n bytes into buffer; returns the count.
// With MOVE_DIR_SLASH the "/" and the NUL are written by the callback itself,
// never read from behind the text.
int64_t copy_to_archive_cb(void *state, char *buffer, int64_t n);
