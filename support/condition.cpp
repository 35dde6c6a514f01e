// Named conditions.
#include "support/condition.h"

#include <cstdlib>
#include <cstring>

#include "support/bytes.h"
#include "support/fdio.h"

condition_frame *condition_frames = nullptr;

// Walks one frame's handler records; the first record named wanted decides the result: a record
// with no handler, or a handler that declines, gives 0 without trying later records.
int try_condition_handlers(condition_frame *frame, const char *wanted, const char *name, void *arg)
{
    for (condition_frame *rec = frame; rec; rec = rec->next_handler) {
        if (rec->name && same_string(rec->name, wanted)) {
            if (!rec->handler)
                return 0;
            return rec->handler(name, rec->handler_arg, arg);
        }
    }
    return 0;
}

// Each frame, innermost first, is offered the condition by its own name and then under
// "any_other"; the first non-zero result is returned, and when none takes it the program aborts.
int signal_condition(const char *name, void *arg)
{
    for (condition_frame *frame = condition_frames; frame; frame = frame->next_frame) {
        int r = try_condition_handlers(frame, name, name, arg);
        if (r)
            return r;
        r = try_condition_handlers(frame, "any_other", name, arg);
        if (r)
            return r;
    }
    abort_uncaught_condition(name);
}

static void write_text(const char *text) { (void)write_fully(2, text, std::strlen(text)); }

void abort_uncaught_condition(const char *name)
{
    write_text("Condition not caught: ");
    write_text(name ? name : "");
    write_text(".\n");
    std::abort();
}
