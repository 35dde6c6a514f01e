// Opening and closing the archive.
#pragma once

// Ends the program on a remote archive name; returns for a local one.
void refuse_remote_archive();
// Opens the current archive name; ends the program on failure.
void open_archive();
// Closes archive_stream (not for the null archive). A failed close of an
// archive being written ends the program like a failed write.
void close_archive();
