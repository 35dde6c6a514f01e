// Program name, saved arguments, diagnostics and exit handlers.
//
// Formats follow the formatter's language (support/format.h) and are checked by
// the compiler as printf formats; names from outside go as "%s" through shown().
// Only print_stderr_r takes "%r" (a format and an argument list passed on
// unchanged). Messages carry their own trailing newline.
#pragma once

#include <cstdarg>

void remember_arguments(int argc, char **argv);
int remembered_argc();
char **remembered_argv();
const char *remembered_argv0();
void assign_program_name(const char *name);
// Assigned name, else the argv[0] copy, else "?".
const char *current_program_name();

// "prog: text" for code < 0, else "prog: errtext. text"; return the code.
[[gnu::format(printf, 2, 3)]] int error_code(int code, const char *format, ...);
[[gnu::format(printf, 1, 2)]] int error_errno(const char *format, ...);
[[noreturn, gnu::format(printf, 2, 3)]] void fatal_code(int code, const char *format, ...);
[[noreturn, gnu::format(printf, 1, 2)]] void fatal_errno(const char *format, ...);
[[gnu::format(printf, 3, 0)]] int emit_diagnostic(int exit_flag, int code, const char *format, va_list args);

typedef void (*exit_handler_fn)(int code, void *arg);
[[noreturn]] void exit_with_handlers(int code);
int register_exit_handler(exit_handler_fn handler, void *arg);
// Whether handler is on the list now: exit_with_handlers takes each off
// before calling it, so after an end caught in the process (the tests', the
// fuzz targets') a module registers its handler again.
bool exit_handler_registered(exit_handler_fn handler);

// The host's text for an error number, or null; the error number is left as it was.
const char *errno_message(int err);

[[gnu::format(printf, 1, 2)]] int print_stderr(const char *format, ...);
// The same for a format with "%r", which the compiler cannot check: only for
// passing a caller's format and list on (emit_diagnostic).
int print_stderr_r(const char *format, ...);

// Start-up: any of descriptors 0, 1, 2 that is closed is opened on /dev/null, so
// that no file opened later takes their place. Every program's main calls it first.
// It also arranges that a plain exit() that bypassed finish_standard_output still
// reports a failed flush of standard output and ends with a non-zero status.
void open_standard_descriptors();

// End: flushes standard output. When that fails, prints a write-error message on
// standard error and returns a non-zero status (status itself when it is already
// non-zero, else the error number, else 255); otherwise returns status.
// exit_with_handlers calls it; programs call it at their normal end:
//     return finish_standard_output(status);
int finish_standard_output(int status);
// Forgets the run's arguments and the program name taken from them (the
// assigned name stays), that finish_standard_output ran and the write error
// it reported, for another run in the same process.
void forget_run_diagnostics();
