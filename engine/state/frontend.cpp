// Calls into the command line of the run.
#include "engine/state/frontend.h"

#include <cstdlib>

// Null until vesk_main stores the program's record. Each wrapper below tests both the record and
// the routine it wants, so a missing record or an unset member is skipped rather than called.
const command_line *active_command_line;

// A text routine that returned anyway still ends the program.
[[noreturn]] static void exit_status(int status) { exit(status); }

void print_usage(int status)
{
    if (active_command_line != nullptr && active_command_line->print_usage != nullptr)
        active_command_line->print_usage(status);
    // This line is reached even when the front end's routine did not exit, so each of these
    // wrappers still ends the program as its declaration promises.
    exit_status(status);
}

void print_help(int status)
{
    if (active_command_line != nullptr && active_command_line->print_help != nullptr)
        active_command_line->print_help(status);
    exit_status(status);
}

void print_xhelp(int status)
{
    if (active_command_line != nullptr && active_command_line->print_xhelp != nullptr)
        active_command_line->print_xhelp(status);
    exit_status(status);
}

void print_usage_trailer()
{
    if (active_command_line != nullptr && active_command_line->print_usage_trailer != nullptr)
        active_command_line->print_usage_trailer();
}
