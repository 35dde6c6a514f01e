// Program name, diagnostics, fatal exits, exit handlers, and the care of the
// standard descriptors at start and at the end.
#include "support/diag.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.h"
#include "support/condition.h"
#include "support/format.h"
#include "support/stream.h"
#include "tests/harness/harness.h"

namespace {

// Runs fn with descriptor 2 sent to a file; returns what was written there.
std::string capture_stderr(const std::function<void()> &fn)
{
    // Descriptor 2 itself is redirected, so output that is written straight to the descriptor is
    // caught as well. The original is kept with dup and put back afterwards.
    harness::temp_dir dir;
    std::string path = dir / "err";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = dup(2);
    dup2(fd, 2);
    close(fd);
    fn();
    // The flush must come before descriptor 2 is restored, or text still buffered in stderr would
    // go to the terminal instead of the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return harness::read_file(path);
}

// Writable storage, because argv entries are char *.
char prog_name[] = "some/dir/prog.exe";
char *prog_argv[] = {prog_name, nullptr};

void use_program_name()
{
    // Passing null to assign_program_name drops any assigned name, so messages take argv[0] again.
    // Tests call this to put the name back for those that follow.
    remember_arguments(1, prog_argv);
    assign_program_name(nullptr);
}

TEST(Diagnostics, MessageFormsAndResults)
{
    use_program_name();
    const std::string p = "some/dir/prog.exe: ";
    // Each row keeps its source line, so a failing row can be named in the output.
    struct row {
        int line;
        std::function<int()> call;
        int result;
        std::string text;
    } rows[] = {
        {__LINE__, [] { return error_code(-1, "Cannot open '%s'.\n", "x"); }, -1, p + "Cannot open 'x'.\n"},
        {__LINE__, [] { return error_code(ENOENT, "Cannot open '%s'.\n", "x"); }, ENOENT,
         p + "No such file or directory. Cannot open 'x'.\n"},
        {__LINE__, [] { return error_code(0, "zero\n"); }, 0, p + "Success. zero\n"},
        {__LINE__, [] { return error_code(134, "%d more\n", 5); }, 134, p + "Error 134. 5 more\n"},
        {__LINE__,
         [] {
             // A negative code other than -1 also prints no error text, whatever errno holds, and
             // the code is returned unchanged. The rows above show the other forms: a positive
             // code or 0 gets its system text, or "Error N." when there is none.
             exchange_errno(ENOENT);
             return error_code(-7, "negative\n");
         },
         -7, p + "negative\n"},
        {__LINE__,
         [] {
             // error_errno takes its code from the current errno, prints that code's text, and
             // returns the code.
             exchange_errno(EACCES);
             return error_errno("Cannot read '%s'.\n", "y");
         },
         EACCES, p + "Permission denied. Cannot read 'y'.\n"},
        {__LINE__, [] { return print_stderr("%s|%5d|%%\n", "raw", 42); }, 12, "raw|   42|%\n"},
    };
    // print_stderr returns the number of characters it printed. Here "raw|   42|%\n" is
    // 3+1+5+1+1+1 = 12.
    for (row &r : rows) {
        int result = 0;
        std::string text = capture_stderr([&] { result = r.call(); });
        EXPECT_EQ(text, r.text) << "row at line " << r.line;
        EXPECT_EQ(result, r.result) << "row at line " << r.line;
    }
}

TEST(Diagnostics, ErrorTextLeavesTheErrorNumberAlone)
{
    // Looking up a message leaves errno as it was, and numbers without a text, here 99999 and -1,
    // give null.
    exchange_errno(EBADF);
    EXPECT_STREQ(errno_message(ENOENT), "No such file or directory");
    EXPECT_EQ(current_errno(), EBADF);
    EXPECT_EQ(errno_message(99999), nullptr);
    EXPECT_EQ(errno_message(-1), nullptr);
    EXPECT_EQ(current_errno(), EBADF);
    std::string text = capture_stderr([] { EXPECT_EQ(error_errno("x\n"), EBADF); });
    EXPECT_EQ(current_errno(), EBADF);
    EXPECT_NE(text.find("Bad file descriptor. x\n"), std::string::npos);
}

TEST(Diagnostics, ProgramNameAsTyped)
{
    // The lengths on both sides of 32, and far past it, show the whole argv[0] is kept as typed.
    // Directories, backslashes and the extension all appear in the message prefix.
    std::string n31(31, 'a'), n32(32, 'b'), n200(200, 'c');
    for (const std::string &typed :
         {n31, n32, n200, std::string("./tar"), std::string("C:\\BIN\\PELKIS.EXE")}) {
        std::string name = typed;
        char *argv[] = {name.data(), nullptr};
        remember_arguments(1, argv);
        EXPECT_STREQ(remembered_argv0(), typed.c_str());
        EXPECT_NE(remembered_argv0(), name.c_str());  // a copy, not the caller's text
        name[0] = '#';                                // so later changes do not show
        // The prefix is the copy taken at remember time, not the changed caller text.
        EXPECT_EQ(capture_stderr([] { error_code(-1, "m\n"); }), typed + ": m\n");
        EXPECT_EQ(remembered_argc(), 1);
        EXPECT_EQ(remembered_argv(), argv);
    }
    // An assigned name overrides argv[0] until it is reset with null.
    assign_program_name("assigned");
    EXPECT_STREQ(current_program_name(), "assigned");
    assign_program_name(nullptr);
    use_program_name();
}

TEST(Diagnostics, NameTakenFromTheCurrentCopy)
{
    // The new name may lie inside the old copy, in a heap block or the static area.
    const std::string long_name = "/usr/local/bin/" + std::string(40, 'w') + "/welmot";
    // Each assignment takes its text from inside the current copy. "/usr/local/bin/" is 15
    // characters, so +15 leaves the 40 w's and "/welmot". Then +40 leaves "/welmot", and +1 leaves
    // "welmot".
    assign_program_name(long_name.c_str());
    assign_program_name(current_program_name());
    EXPECT_EQ(current_program_name(), long_name);
    assign_program_name(current_program_name() + 15);
    EXPECT_EQ(current_program_name(), long_name.substr(15));
    assign_program_name(current_program_name() + 40);
    EXPECT_STREQ(current_program_name(), "/welmot");
    assign_program_name(current_program_name() + 1);
    EXPECT_STREQ(current_program_name(), "welmot");
    assign_program_name(nullptr);
    use_program_name();
    EXPECT_STREQ(current_program_name(), prog_name);
}

TEST(Diagnostics, MissingArgv0GivesQuestionMark)
{
    // When argc is 0 or argv[0] is null, the name is "?". With no argv at all, remembered_argv0 is
    // null and messages still start with "?: ".
    char *empty[] = {nullptr};
    remember_arguments(0, empty);
    EXPECT_STREQ(current_program_name(), "?");
    remember_arguments(1, empty);
    EXPECT_STREQ(current_program_name(), "?");
    remember_arguments(0, nullptr);
    EXPECT_EQ(remembered_argv0(), nullptr);
    EXPECT_EQ(capture_stderr([] { error_code(-1, "m\n"); }), "?: m\n");
    use_program_name();
}

TEST(Diagnostics, LongMessagesArePrintedWhole)
{
    use_program_name();
    // A 1000-character body checks that no fixed-size buffer cuts the message short.
    std::string body(1000, 'm');
    std::string text = capture_stderr([&] { error_code(-1, "%s|%s\n", body.c_str(), "end"); });
    EXPECT_EQ(text, "some/dir/prog.exe: " + body + "|end\n");
}

void fatal_with_errno(int err)
{
    exchange_errno(err);
    fatal_errno("Cannot open '%s'.\n", "f");
}

TEST(DiagnosticsDeath, FatalExitStatuses)
{
    use_program_name();
    // The code -1 exits with 255, and a positive code is both the status and the source of the
    // text: 3 prints "No such process". fatal_errno exits with errno, here ENOENT.
    EXPECT_EXIT(fatal_code(-1, "usage %d\n", 3), testing::ExitedWithCode(255),
                "^some/dir/prog.exe: usage 3\n$");
    EXPECT_EXIT(fatal_code(3, "three\n"), testing::ExitedWithCode(3), "No such process. three\n$");
    EXPECT_EXIT(fatal_with_errno(ENOENT), testing::ExitedWithCode(ENOENT),
                "^some/dir/prog.exe: No such file or directory. Cannot open 'f'.\n$");
    // A fatal end never reads as success.
    EXPECT_EXIT(fatal_with_errno(0), testing::ExitedWithCode(255), "Success. Cannot open 'f'.\n$");
    // Status 256 would read as 0 after truncation to eight bits, so it becomes 255.
    EXPECT_EXIT(fatal_code(256, "wraps\n"), testing::ExitedWithCode(255), "wraps\n$");
}

// Prints its argument and the exit code, so the order of handlers and the code they receive both
// show on stderr.
void print_handler(int code, void *arg) { print_stderr("<%s %d>", static_cast<const char *>(arg), code); }

TEST(DiagnosticsDeath, ExitHandlersRunNewestFirstOnce)
{
    use_program_name();
    // Handlers run after the fatal message, newest first, and each receives the code -1.
    EXPECT_EXIT(
        {
            register_exit_handler(print_handler, const_cast<char *>("A"));
            register_exit_handler(print_handler, const_cast<char *>("B"));
            fatal_code(-1, "bye\n");
        },
        testing::ExitedWithCode(255), "bye\n<B -1><A -1>$");
    // exit_with_handlers passes its own status to the handlers and exits with it.
    EXPECT_EXIT(
        {
            register_exit_handler(print_handler, const_cast<char *>("H"));
            exit_with_handlers(7);
        },
        testing::ExitedWithCode(7), "^<H 7>$");
}

// This runs in the child process. Every standard descriptor must be reopened on /dev/null, with 0
// read-only and 2 write-only. The next open getting a number above 2 shows that all three are
// taken. _exit reports the result without running exit handlers.
void close_all_then_open_standard()
{
    close(0);
    close(1);
    close(2);
    open_standard_descriptors();
    struct stat null_st {};
    struct stat st {};
    bool ok = stat("/dev/null", &null_st) == 0;
    for (int fd = 0; fd <= 2; fd++)
        ok = ok && fstat(fd, &st) == 0 && st.st_rdev == null_st.st_rdev;
    ok = ok && (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;
    ok = ok && (fcntl(2, F_GETFL) & O_ACCMODE) == O_WRONLY;
    int next = open("/dev/null", O_RDONLY);
    _exit(ok && next > 2 ? 0 : 1);
}

TEST(StandardDescriptorsDeath, ClosedOnesAreOpenedOnDevNull)
{
    EXPECT_EXIT(close_all_then_open_standard(), testing::ExitedWithCode(0), "");
    // Open ones are left alone.
    EXPECT_EXIT(
        {
            close(1);
            open_standard_descriptors();
            print_stderr("still here\n");
            _exit(fcntl(1, F_GETFD) == -1 ? 1 : 0);
        },
        testing::ExitedWithCode(0), "^still here\n$");
}

// /dev/full fails every write with ENOSPC. The output sits in the buffer until exit_with_handlers
// flushes it.
void write_then_exit(int status)
{
    int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    close(fd);
    print_to_stdout("some output\n");
    exit_with_handlers(status);
}

TEST(StandardOutputDeath, FailedFlushAtExitIsAWriteError)
{
    use_program_name();
    // A failed flush turns status 0 into ENOSPC, while a nonzero status such as 254 is kept and
    // the message is still printed.
    EXPECT_EXIT(write_then_exit(0), testing::ExitedWithCode(ENOSPC),
                "^some/dir/prog.exe: No space left on device. Write error on standard output.\n$");
    EXPECT_EXIT(write_then_exit(254), testing::ExitedWithCode(254), "Write error on standard output");
    // finish_standard_output returns ENOSPC when its flush fails.
    EXPECT_EXIT(
        {
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
            print_to_stdout("x\n");
            _exit(finish_standard_output(0));
        },
        testing::ExitedWithCode(ENOSPC), "Write error");
    // With a flush that succeeds, it returns the status given. So 0 and 3 add to 3, and nothing is
    // printed.
    EXPECT_EXIT(
        {
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            print_to_stdout("fine\n");
            _exit(finish_standard_output(0) + finish_standard_output(3));
        },
        testing::ExitedWithCode(3), "^$");
}

// After start-up a failed transfer on a stream that keeps its conditions ends
// the run with a message and the error number; any other condition is still
// a fault of the program and aborts.
TEST(StandardOutputDeath, FailedStreamsEndTheRunOtherConditionsAbort)
{
    use_program_name();
    // After start-up, a failed write exits with the error number, and the message names the
    // stream's descriptor. The stream is unbuffered, so the write fails at once.
    EXPECT_EXIT(
        {
            open_standard_descriptors();
            FILE *full = fopen("/dev/full", "w");
            setvbuf(full, nullptr, _IONBF, 0);
            print_to_stream(full, "lost\n");
            _exit(0);
        },
        testing::ExitedWithCode(ENOSPC),
        "^some/dir/prog.exe: No space left on device. Write error on descriptor [0-9]+.\n$");
    // Reading a directory fails with EISDIR, which becomes the exit status.
    EXPECT_EXIT(
        {
            open_standard_descriptors();
            int fd = open(".", O_RDONLY);
            dup2(fd, 0);
            char c;
            read_from_stream(stdin, &c, 1);
            _exit(0);
        },
        testing::ExitedWithCode(EISDIR),
        "^some/dir/prog.exe: Is a directory. Read error on standard input.\n$");
    // A condition other than a failed transfer is not handled, so the process dies reporting that
    // it was not caught.
    EXPECT_DEATH(
        {
            open_standard_descriptors();
            signal_condition("bad_file_mode", nullptr);
        },
        "^Condition not caught: bad_file_mode.\n$");
}

// Uses std::exit rather than exit_with_handlers, to show that after open_standard_descriptors a
// plain exit still checks the stdout flush.
void plain_exit_after_start_up(const char *out_path)
{
    open_standard_descriptors();
    int fd = open(out_path, O_WRONLY);
    dup2(fd, 1);
    close(fd);
    print_to_stdout("some output\n");
    std::exit(0);
}

TEST(StandardOutputDeath, PlainExitAfterStartUpStillChecksTheFlush)
{
    use_program_name();
    EXPECT_EXIT(plain_exit_after_start_up("/dev/full"), testing::ExitedWithCode(ENOSPC),
                "^some/dir/prog.exe: No space left on device. Write error on standard output.\n$");
    // When the flush succeeds, the exit stays 0 and nothing is printed.
    EXPECT_EXIT(plain_exit_after_start_up("/dev/null"), testing::ExitedWithCode(0), "^$");
}

}  // namespace
