// Program name, saved arguments, diagnostics, exit handlers, and the start-up
// and end-of-run care of the standard descriptors.
#include "support/diag.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/bytes.h"
#include "support/condition.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

constexpr size_t name_area_size = 32;

int saved_argc;
char **saved_argv;
char argv0_area[name_area_size];
char *argv0_copy;
char assigned_area[name_area_size];
char *assigned_name;

struct exit_handler_node {
    exit_handler_node *next;
    exit_handler_fn handler;
    void *arg;
};
exit_handler_node *exit_handlers;

// Copies name into *target: the static area when it fits, else a heap block.
// The name may lie inside the old copy, so that is freed only at the end.
void copy_name(char **target, char *area, const char *name)
{
    char *old = *target != area ? *target : nullptr;
    char *place = nullptr;
    if (name) {
        size_t n = std::strlen(name) + 1;
        place = n <= name_area_size ? area : static_cast<char *>(std::malloc(n));
        if (place)
            std::memmove(place, name, n);
    }
    *target = place;
    std::free(old);
}

}  // namespace

void remember_arguments(int argc, char **argv)
{
    saved_argc = argc;
    saved_argv = argv;
    copy_name(&argv0_copy, argv0_area, argc > 0 && argv ? argv[0] : nullptr);
}

int remembered_argc() { return saved_argc; }

char **remembered_argv() { return saved_argv; }

const char *remembered_argv0() { return argv0_copy; }

void assign_program_name(const char *name) { copy_name(&assigned_name, assigned_area, name); }

const char *current_program_name()
{
    if (assigned_name)
        return assigned_name;
    if (argv0_copy)
        return argv0_copy;
    return "?";
}

const char *errno_message(int err)
{
    // glibc makes up "Unknown error N" for numbers it has no text for; such a
    // number has no name either.
    if (!strerrorname_np(err))
        return nullptr;
    int saved = exchange_errno(0);
    const char *text = std::strerror(err);
    int after = current_errno();
    exchange_errno(saved);
    if (!text || after != 0)
        return nullptr;
    return text;
}

int emit_diagnostic(int exit_flag, int code, const char *format, va_list args)
{
    const char *name = current_program_name();
    va_list copy;
    va_copy(copy, args);
    if (code < 0) {
        print_stderr_r("%s: %r", name, format, &copy);
    } else {
        const char *text = errno_message(code);
        char number_text[20];
        if (!text) {
            format_to_buffer(number_text, sizeof number_text, "Error %d", code);
            text = number_text;
        }
        print_stderr_r("%s: %s. %r", name, text, format, &copy);
    }
    va_end(copy);
    // A fatal end never exits with a status that reads as success.
    if (exit_flag)
        exit_with_handlers((code & 0xff) ? code : 255);
    return code;
}

int error_code(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit_diagnostic(0, code, format, args);
    va_end(args);
    return code;
}

int error_errno(const char *format, ...)
{
    int code = current_errno();
    va_list args;
    va_start(args, format);
    emit_diagnostic(0, code, format, args);
    va_end(args);
    return code;
}

void fatal_code(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit_diagnostic(1, code, format, args);
    va_end(args);
    std::abort();  // not reached: emit_diagnostic exits
}

void fatal_errno(const char *format, ...)
{
    int code = current_errno();
    va_list args;
    va_start(args, format);
    emit_diagnostic(1, code, format, args);
    va_end(args);
    std::abort();
}

int register_exit_handler(exit_handler_fn handler, void *arg)
{
    exit_handler_node *node = static_cast<exit_handler_node *>(std::malloc(sizeof(exit_handler_node)));
    if (!node)
        return -1;
    node->next = exit_handlers;
    node->handler = handler;
    node->arg = arg;
    exit_handlers = node;
    return 0;
}

bool exit_handler_registered(exit_handler_fn handler)
{
    for (const exit_handler_node *node = exit_handlers; node; node = node->next)
        if (node->handler == handler)
            return true;
    return false;
}

void exit_with_handlers(int code)
{
    while (exit_handlers) {
        // The node goes before the call: a handler that leaves by a jump or an
        // exception (the fuzz targets' does) leaves nothing behind.
        exit_handler_node head = *exit_handlers;
        std::free(exit_handlers);
        exit_handlers = head.next;
        head.handler(code, head.arg);
    }
    std::exit(finish_standard_output(code));
}

int print_stderr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int total = vprint_to_stream(stderr, format, args);
    va_end(args);
    return total;
}

int print_stderr_r(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int total = vprint_to_stream(stderr, format, args);
    va_end(args);
    return total;
}

namespace {

bool output_checked;  // finish_standard_output has run
int output_failure;   // error number of a write error on standard output already reported

// Reports a failed write on standard output once; the status to end with.
int report_output_failure(int err, int status)
{
    if (output_failure == 0) {
        output_failure = err != 0 ? err : EIO;
        error_code(output_failure, "Write error on standard output.\n");
    }
    if (status & 0xff)
        return status;
    return (output_failure & 0xff) ? output_failure : 255;
}

// A failed transfer on a stream that keeps its conditions is a failure of the
// world outside (a full disk, a closed pipe, a directory as input), not a
// fault of the program: the run ends with a message and a failure status
// instead of the abort of an uncaught condition.
int end_on_stream_failure(const char *name, void *, void *raise_arg)
{
    const stream_failure *failure = static_cast<const stream_failure *>(raise_arg);
    FILE *stream = failure ? failure->stream : nullptr;
    int err = failure && failure->error != 0 ? failure->error : EIO;
    int status = (err & 0xff) ? err : 255;
    bool writing = same_string(name, "file_write_err");
    // Later transfers on the failed stream return -1 quietly, also those the
    // exit handlers make.
    if (stream)
        set_stream_conditions(stream, 0);
    if (stream == stderr)
        exit_with_handlers(status);  // nothing can be told any more
    if (stream == stdout && writing)
        exit_with_handlers(report_output_failure(err, 0));
    if (stream == stdin && !writing)
        fatal_code(err, "Read error on standard input.\n");
    fatal_code(err, writing ? "Write error on descriptor %d.\n" : "Read error on descriptor %d.\n",
               stream ? fileno(stream) : -1);
}

condition_frame stream_failure_frame[] = {
    {nullptr, &stream_failure_frame[1], 0, "file_write_err", end_on_stream_failure, nullptr},
    {nullptr, nullptr, 0, "file_read_err", end_on_stream_failure, nullptr},
};

// The outermost frame, so that a handler of the program's own still comes first.
void take_stream_failures()
{
    condition_frame **link = &condition_frames;
    while (*link) {
        if (*link == stream_failure_frame)
            return;
        link = &(*link)->next_frame;
    }
    *link = stream_failure_frame;
}

// Safety net for ends that bypass finish_standard_output (a plain exit): the
// failed flush is still reported and the status made non-zero.
void check_output_at_exit()
{
    if (output_checked)
        return;
    int status = finish_standard_output(0);
    if (status != 0) {
        std::fflush(nullptr);
        _exit(status);
    }
}

}  // namespace

void open_standard_descriptors()
{
    static bool registered;
    if (!registered && std::atexit(check_output_at_exit) == 0)
        registered = true;
    take_stream_failures();
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || current_errno() != EBADF)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            _exit(255);
        if (opened != fd) {
            // Cannot happen while the lower descriptors are open; make sure anyway.
            if (dup2(opened, fd) < 0)
                _exit(255);
            close(opened);
        }
    }
}

void forget_run_diagnostics()
{
    // The arguments are the caller's vector, gone after the run.
    saved_argc = 0;
    saved_argv = nullptr;
    copy_name(&argv0_copy, argv0_area, nullptr);
    std::memset(argv0_area, 0, sizeof argv0_area);
    output_checked = false;
    output_failure = 0;
}

int finish_standard_output(int status)
{
    output_checked = true;
    if (output_failure != 0)
        return report_output_failure(output_failure, status);
    if (std::fflush(stdout) != 0)
        return report_output_failure(current_errno(), status);
    // An earlier flush may have failed without a word: its error number is gone.
    if (std::ferror(stdout))
        return report_output_failure(EIO, status);
    return status;
}
