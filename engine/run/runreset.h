// The state one operation leaves in the process for the next.
#pragma once

// Clears what an operation leaves behind, so that the next one in the same
// process starts as a new run does: every module that keeps state for a run
// offers one forget call beside its variables (the record buffer and its
// counts, the archive's identity and start directory, the warnings given
// once a run, the counts and exit code, the tables, caches and windows, the
// values the main flow sets before the operation, what an extraction learned
// of its file system, the run's arguments, the terminal it opened), and this
// calls them all. A run that changed directory (-C) is taken back to the
// directory it found. Also after an end caught in the process (an exit
// handler that leaves by an exception): descriptors an operation held then
// are closed (the archive among them, its decompressor stopped), and the
// modules register their exit handlers again. Options are left as they are
// (reset_options puts them back); so are the facts of the process (the
// routes upward set by vesk_main, the limits and kernel calls learned). The
// main flow runs once per process and needs none of it; the tests call it
// before each test, the fuzz targets before each input.
void reset_run_state();
