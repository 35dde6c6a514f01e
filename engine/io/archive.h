// Opening and closing the archive.
#pragma once

// Ends the program on a remote archive name; returns for a local one.
void refuse_remote_archive();
// Opens the current archive name; ends the program on failure. The null
// archive has no identity: no file is taken for it.
void open_archive();
// Closes, without a word, the archive a run that ended early left open (the
// standard streams stay open), and the next opening takes the working
// directory as the one archive and volume names are opened from, as a run's
// first opening does (reset_run_state).
void forget_archive_file();
// Closes archive_stream (not for the null archive). A failed close of an
// archive being written ends the program like a failed write.
void close_archive();
