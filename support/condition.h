// Named conditions: failures raised by name, offered to handler frames, or fatal.
#pragma once

// Handler: returns non-zero when it took the condition (that value is the raise's result).
typedef int (*condition_handler)(const char *name, void *handler_arg, void *raise_arg);

// One handler record; the first record of a frame also links to the next (outer) frame.
struct condition_frame {
    condition_frame *next_frame;
    condition_frame *next_handler;
    long reserved;
    const char *name;
    condition_handler handler;
    void *handler_arg;
};

// Innermost frame first; null when no handler is installed. These programs install
// one frame, the outermost: the standard streams' failures (support/diag.cpp).
extern condition_frame *condition_frames;

int signal_condition(const char *name, void *arg);
int try_condition_handlers(condition_frame *frame, const char *wanted, const char *name, void *arg);
[[noreturn]] void abort_uncaught_condition(const char *name);
