// The creation driver, for the create, update and append commands.
#pragma once

// Level of the reference dump in dump mode (0 when none was found).
extern int last_dump_level;
// Back to 0 (reset_run_state).
void forget_dump_level();

// Archives the file arguments (argc and argv as the main flow passes them,
// options among them stepped over) or the names of the name list file, then
// ends the archive.
void run_create_mode(int argc, char **argv);
