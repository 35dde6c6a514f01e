// The state one operation leaves in the process for the next.
#pragma once

// Clears what an operation leaves behind, so that the next one in the same
// process starts as a new run does: the record buffer and its counts, the
// archive's identity and the directory its names are opened from, the
// warnings given once a run, the problem counts and exit code, the tables
// of links, names, substitutions and dump dates, the caches of owner names,
// the extended-header state, the root of the names resolved beneath it.
// Options are left as they are, and so is an archive left open. The main
// flow runs once per process and needs none of it; the tests call it before
// each test.
void reset_run_state();
