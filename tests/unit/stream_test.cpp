// Streams: mode letters, flag words and conditions, retried I/O, lines.
#include "support/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.h"
#include "tests/harness/harness.h"

// ---- Calls that a signal interrupts ----

// The next read or write of this descriptor is one that a signal interrupts
// before it moves a byte, which no test can time: the SIGUSR1 handler runs,
// the call fails with EINTR. Replaces read and write in this executable.
namespace interrupted_call {
// The armed descriptor; -1 means none. now() disarms it first, so only the first call on it fails
// and a retry reaches the real function.
int fd = -1;

// Fires for the armed descriptor only. It sends SIGUSR1 to this thread and sets errno to EINTR
// after the handler has run, so nothing the handler does to errno changes what the caller sees.
bool now(int descriptor)
{
    if (descriptor != fd)
        return false;
    fd = -1;
    pthread_kill(pthread_self(), SIGUSR1);  // handled before this returns
    errno = EINTR;
    return true;
}
}  // namespace interrupted_call

// Finds the next definition of read, the C library's, once on first use and keeps it in a static.
// When now() fires it returns -1 without reading, so the pipe's byte is still there for the retry.
extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    using read_fn = ssize_t (*)(int, void *, size_t);
    static read_fn real = (read_fn)dlsym(RTLD_NEXT, "read");
    return interrupted_call::now(fd) ? -1 : real(fd, buffer, count);
}

// The write side of the same interposition: the interrupted call moves no byte.
extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    using write_fn = ssize_t (*)(int, const void *, size_t);
    static write_fn real = (write_fn)dlsym(RTLD_NEXT, "write");
    return interrupted_call::now(fd) ? -1 : real(fd, buffer, count);
}

namespace {

// Restores the default flag word that a test changes.
struct default_flags_guard {
    // Copied when the guard is made; the destructor restores it even when an ASSERT leaves the
    // test early.
    int saved = default_stream_flags;
    ~default_flags_guard() { default_stream_flags = saved; }
};

// Each word is turned into open flags and mode bits, then the bits back into an fopen mode. The
// rows show that letter order does not matter ("wr" acts as "rw") and that "a" without "w" sets
// O_APPEND while the stream mode stays "r". They also show that "e" adds O_EXCL but no mode bit,
// "l" changes nothing, and "u" has a mode bit but no open flag.
TEST(ModeLetters, OpenFlagsModeBitsAndStreamMode)
{
    struct row {
        const char *word;
        int open_flags;
        int mode_bits;
        const char *stream_mode;
    } rows[] = {
        {"", O_RDONLY, 0, "r"},
        {"b", O_RDONLY, MODE_BINARY, "rb"},
        {"a", O_RDONLY | O_APPEND, MODE_APPEND, "r"},
        {"r", O_RDONLY, MODE_READ, "r"},
        {"rub", O_RDONLY, MODE_READ | MODE_UNBUFFERED | MODE_BINARY, "rb"},
        {"wc", O_WRONLY | O_CREAT, MODE_WRITE | MODE_CREATE, "w"},
        {"wct", O_WRONLY | O_CREAT | O_TRUNC, MODE_WRITE | MODE_CREATE | MODE_TRUNCATE, "w"},
        {"wctub", O_WRONLY | O_CREAT | O_TRUNC,
         MODE_WRITE | MODE_CREATE | MODE_TRUNCATE | MODE_UNBUFFERED | MODE_BINARY, "wb"},
        {"wa", O_WRONLY | O_APPEND, MODE_WRITE | MODE_APPEND, "a"},
        {"wab", O_WRONLY | O_APPEND, MODE_WRITE | MODE_APPEND | MODE_BINARY, "ab"},
        {"rwcub", O_RDWR | O_CREAT, MODE_READ | MODE_WRITE | MODE_CREATE | MODE_UNBUFFERED | MODE_BINARY,
         "r+b"},
        {"wr", O_RDWR, MODE_READ | MODE_WRITE, "r+"},
        {"rwa", O_RDWR | O_APPEND, MODE_READ | MODE_WRITE | MODE_APPEND, "a+"},
        {"rwab", O_RDWR | O_APPEND, MODE_READ | MODE_WRITE | MODE_APPEND | MODE_BINARY, "a+b"},
        {"rab", O_RDONLY | O_APPEND, MODE_READ | MODE_APPEND | MODE_BINARY, "rb"},
        {"wce", O_WRONLY | O_CREAT | O_EXCL, MODE_WRITE | MODE_CREATE, "w"},
        {"rl", O_RDONLY, MODE_READ, "r"},
    };
    for (const row &r : rows) {
        int flags = 0, bits = 0;
        EXPECT_EQ(parse_mode_letters(r.word, &flags, &bits), 1) << r.word;
        EXPECT_EQ(flags, r.open_flags) << r.word;
        EXPECT_EQ(bits, r.mode_bits) << r.word;
        EXPECT_STREQ(stream_mode_for_bits(bits), r.stream_mode) << r.word;
    }
}

// 'x' is no mode letter, so opening raises bad_file_mode; nothing catches it and the process dies
// with that message.
TEST(ModeLettersDeath, UnknownLetterRaisesBadFileMode)
{
    EXPECT_DEATH(open_file_stream("/dev/null", "rx"), "^Condition not caught: bad_file_mode\\.\n");
}

// "rwcub" creates the file, and its u adds SF_UNBUFFERED to the default word. "wa" starts at the
// end, position 5, and the words below read all six bytes. "wct" truncates to size 0. Failures
// give nullptr with errno from the open: ENOENT for a missing file, and EEXIST when e adds O_EXCL
// on an existing one.
TEST(OpenFileStream, ModesOpenAndPositionAsAsked)
{
    harness::temp_dir dir;
    std::string path = dir / "f";

    FILE *f = open_file_stream(path.c_str(), "rwcub");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_stream_flags(f), default_stream_flags | SF_UNBUFFERED);
    EXPECT_EQ(write_to_stream(f, "hello", 5), 5);
    EXPECT_EQ(close_file_stream(f), 0);
    EXPECT_EQ(harness::read_file(path), "hello");

    f = open_file_stream(path.c_str(), "wa");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_stream_position(f), 5);
    EXPECT_EQ(write_to_stream(f, "!", 1), 1);
    close_file_stream(f);
    EXPECT_EQ(harness::read_file(path), "hello!");

    // Neither r nor w: read-only, whatever glibc thinks of empty modes.
    for (const char *word : {"", "b", "l"}) {
        f = open_file_stream(path.c_str(), word);
        ASSERT_NE(f, nullptr) << word;
        char buf[8] = {};
        EXPECT_EQ(read_from_stream(f, buf, sizeof buf), 6) << word;
        close_file_stream(f);
    }

    f = open_file_stream(path.c_str(), "wct");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_stream_size(f), 0);
    close_file_stream(f);

    errno = 0;
    EXPECT_EQ(open_file_stream((dir / "missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open_file_stream(path.c_str(), "wce"), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

TEST(OpenFileStream, FailedFdopenClosesTheDescriptor)
{
    // fdopen refuses a write stream on a read-only descriptor.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // MODE_CLOSE_ON_FAILURE makes the failed wrap close fd, so F_GETFD on it then fails with
    // EBADF.
    EXPECT_EQ(wrap_descriptor(nullptr, fd, MODE_WRITE | MODE_CLOSE_ON_FAILURE), nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wrap_descriptor(nullptr, fd, MODE_WRITE), nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // without the bit the caller keeps it
    close(fd);
}

TEST(StreamConditions, OffReturnsMinusOneAndDefaultWordAppliesToNewStreams)
{
    default_flags_guard guard;
    std::string big(70000, 'x');

    // /dev/full opens for writing and fails writes with ENOSPC.
    FILE *f = open_file_stream("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // Turning conditions off for this one stream sets SF_NO_CONDITIONS in its word, and a failed
    // write then returns -1 instead of raising.
    set_stream_conditions(f, 0);
    EXPECT_EQ(get_stream_flags(f) & SF_NO_CONDITIONS, SF_NO_CONDITIONS);
    EXPECT_EQ(write_to_stream(f, big.data(), big.size()), -1);
    EXPECT_EQ(write_to_stream(f, "y", 1), -1);  // the error indicator stays
    set_stream_conditions(f, 1);
    EXPECT_EQ(get_stream_flags(f) & SF_NO_CONDITIONS, 0);
    set_stream_conditions(f, 0);
    close_file_stream(f);

    // A null stream changes default_stream_flags, which new streams start from. The "wu" stream's
    // word is that default plus SF_UNBUFFERED, and its unbuffered one-byte write fails at once
    // with ENOSPC. The guard puts back the saved default word when the test ends.
    set_stream_conditions(nullptr, 0);
    EXPECT_EQ(default_stream_flags & SF_NO_CONDITIONS, SF_NO_CONDITIONS);
    f = open_file_stream("/dev/full", "wu");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_stream_flags(f), SF_NO_CONDITIONS | SF_UNBUFFERED);
    errno = 0;
    EXPECT_EQ(write_to_stream(f, "y", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    close_file_stream(f);
    // The standard streams keep their conditions.
    EXPECT_EQ(get_stream_flags(stdout) & SF_NO_CONDITIONS, 0);
    EXPECT_EQ(get_stream_flags(stderr) & SF_NO_CONDITIONS, 0);
    // Turning conditions on again clears the bit in the default word.
    set_stream_conditions(nullptr, 1);
    EXPECT_EQ(default_stream_flags & SF_NO_CONDITIONS, 0);
}

// Each block runs in a death-test child, so the default change and the dup2 over descriptor 1 stay
// there. With conditions on, a failed write raises file_write_err and a failed read raises
// file_read_err, and nothing catches either.
TEST(StreamConditionsDeath, FailedWritesAndReadsRaiseWhenOn)
{
    std::string big(70000, 'x');
    EXPECT_DEATH(
        {
            FILE *f = open_file_stream("/dev/full", "w");
            write_to_stream(f, big.data(), big.size());
        },
        "Condition not caught: file_write_err\\.");
    // Conditions off by default for new streams still leaves standard output on.
    EXPECT_DEATH(
        {
            set_stream_conditions(nullptr, 0);
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
            write_to_stream(stdout, big.data(), big.size());
        },
        "Condition not caught: file_write_err\\.");
    // A directory opened as a stream: reads fail with EISDIR.
    EXPECT_DEATH(
        {
            FILE *f = open_file_stream("/", "r");
            char buf[16];
            read_from_stream(f, buf, sizeof buf);
        },
        "Condition not caught: file_read_err\\.");
}

TEST(StreamConditions, FailedReadWithoutConditionsGivesMinusOne)
{
    // The same failing directory read as in the death test, but with conditions off for the stream
    // it returns -1 and the test goes on.
    FILE *f = open_file_stream("/", "r");
    ASSERT_NE(f, nullptr);
    set_stream_conditions(f, 0);
    char buf[16];
    EXPECT_EQ(read_from_stream(f, buf, sizeof buf), -1);
    close_file_stream(f);
}

TEST(StreamFlagTable, GrowsPastTenAndKeepsWords)
{
    // A descriptor checked to be below ten, whose word must survive the table's later growth.
    FILE *low = fdopen(dup(0), "r");
    ASSERT_NE(low, nullptr);
    ASSERT_LT(fileno(low), 10);
    set_stream_flags(low, 2);

    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // F_DUPFD gives the lowest free descriptor at or above 12 plus the current table size, so this
    // one lies past the table's end.
    int high = fcntl(fd, F_DUPFD, 12 + stream_flag_table_size());
    close(fd);
    FILE *far = fdopen(high, "r");
    ASSERT_NE(far, nullptr);
    int before = stream_flag_table_size();
    set_stream_flags(far, 3);
    // Setting far's word grows the table in steps of ten to cover high: a multiple of ten above
    // high and at most high + 10, e.g. 40 for 32.
    EXPECT_EQ(stream_flag_table_size() % 10, 0);
    EXPECT_GT(stream_flag_table_size(), high);
    EXPECT_LE(stream_flag_table_size(), high + 10);
    EXPECT_GT(stream_flag_table_size(), before);
    EXPECT_EQ(get_stream_flags(far), 3);
    EXPECT_EQ(get_stream_flags(low), 2);
    // The low stream's word 2 survived the growth, and adding 1 makes it 3.
    add_stream_flags(low, 1);
    EXPECT_EQ(get_stream_flags(low), 3);
    close_file_stream(far);
    close_file_stream(low);
}

TEST(StreamFlagTable, StreamsSharingADescriptorKeepSeparateWords)
{
    // Three streams on one descriptor each get their own word, kept apart even though one
    // descriptor number indexes them all.
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    FILE *a = fdopen(fd, "r");
    FILE *b = fdopen(fd, "w");
    FILE *c = fdopen(fd, "r");
    ASSERT_TRUE(a && b && c);
    set_stream_flags(a, 1);
    set_stream_flags(b, 2);
    set_stream_flags(c, 3);
    EXPECT_EQ(get_stream_flags(a), 1);
    EXPECT_EQ(get_stream_flags(b), 2);
    EXPECT_EQ(get_stream_flags(c), 3);
    // Closing a stream forgets only its record, the entry's as well as a node's.
    ASSERT_EQ(close_file_stream(a), 0);
    EXPECT_EQ(get_stream_flags(b), 2);
    EXPECT_EQ(get_stream_flags(c), 3);
    close_file_stream(c);  // a's fclose closed the shared descriptor: EBADF
    EXPECT_EQ(get_stream_flags(b), 2);
    close_file_stream(b);
}

TEST(StreamFlagTable, AStreamClosedElsewhereIsForgottenFirst)
{
    // A stream from popen is closed by pclose: its record goes beforehand, so
    // that no later stream on the descriptor meets the old word.
    FILE *p = popen("true", "r");
    ASSERT_NE(p, nullptr);
    set_stream_conditions(p, 0);
    EXPECT_NE(get_stream_flags(p) & SF_NO_CONDITIONS, 0);
    // forget_stream_flags drops the record while the stream is still open, after which its word
    // reads as 0; pclose is then called directly instead of close_file_stream.
    forget_stream_flags(p);
    EXPECT_EQ(get_stream_flags(p), 0);
    pclose(p);
}

TEST(ReadStreamLine, CutsLongLinesAndReportsEnd)
{
    harness::temp_dir dir;
    std::string path = dir / "lines";
    harness::write_file(path, "abcdefg\n\nxy\nlast");
    FILE *f = open_file_stream(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // A buffer of five holds four characters and the terminator. The long line comes back as
    // "abcd" with length 4, and the rest of it, "efg", is dropped, since the next call returns the
    // empty second line. A last line with no newline still counts; after it, end of file gives -1
    // and an empty buffer.
    char buf[5];
    EXPECT_EQ(read_stream_line(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(read_stream_line(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(read_stream_line(f, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "xy");
    EXPECT_EQ(read_stream_line(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(read_stream_line(f, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    close_file_stream(f);

    harness::write_file(path, "abc\nd\n");
    f = open_file_stream(path.c_str(), "r");
    // A one-byte buffer has room only for the terminator: each line reads as empty with 0, two
    // lines here, then -1 at the end.
    char one[1];
    EXPECT_EQ(read_stream_line(f, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(read_stream_line(f, one, 1), 0);
    EXPECT_EQ(read_stream_line(f, one, 1), -1);
    close_file_stream(f);
}

// Atomic because the signal handler increments it.
std::atomic<int> signals_seen{0};
void count_signal(int) { signals_seen++; }

TEST(RetriedIo, InterruptedReadIsRepeatedAndErrorNumberKept)
{
    struct sigaction sa {
    }, old{};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no automatic restart: the call fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The byte is written before arming, so this write is not interrupted.
    ASSERT_EQ(write(p[1], "k", 1), 1);
    signals_seen = 0;
    interrupted_call::fd = p[0];
    exchange_errno(1234);
    char c = 0;
    // exchange_errno planted 1234 beforehand. read_retrying must repeat the interrupted call,
    // return the byte, and leave errno at 1234 even though the failed try set EINTR. fd back at -1
    // and one signal seen show that the interruption took place.
    ssize_t r = read_retrying(p[0], &c, 1);
    int after = current_errno();
    EXPECT_EQ(interrupted_call::fd, -1);  // the interruption happened
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(after, 1234);
    EXPECT_EQ(signals_seen.load(), 1);

    // The writer's twin.
    interrupted_call::fd = p[1];
    // The writer's twin: write_retrying sends the byte after the interrupted try and keeps errno
    // at 4321, and the read afterwards finds that byte in the pipe.
    exchange_errno(4321);
    r = write_retrying(p[1], "w", 1);
    after = current_errno();
    EXPECT_EQ(interrupted_call::fd, -1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(after, 4321);
    EXPECT_EQ(signals_seen.load(), 2);
    EXPECT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');

    close(p[0]);
    close(p[1]);
    // Puts back the SIGUSR1 disposition that was in place before the test.
    sigaction(SIGUSR1, &old, nullptr);
}

// A write goes on after a short one until everything is out or a call fails:
// a file size limit cuts the first call short and fails the second.
TEST(RetriedIo, WriteFullyGoesOnUntilDoneOrAFailure)
{
    harness::temp_dir dir;
    struct row {
        const char *what;
        std::string path;
        rlim_t limit;  // file size limit; 0: none
        ssize_t written;
        int error;
    } rows[] = {
        {"whole", dir / "whole", 0, 10000, 0},
        {"cut by the size limit", dir / "cut", 3000, 3000, EFBIG},
        {"full device", "/dev/full", 0, 0, ENOSPC},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row runs in a death-test child, so the size limit and the ignored SIGXFSZ stay out
        // of the test process. With SIGXFSZ ignored, passing the limit makes write fail with EFBIG
        // instead of killing the child. The child exits 0 only when write_fully's count and errno
        // both match the row: 10000 and 0, 3000 and EFBIG, or 0 and ENOSPC.
        EXPECT_EXIT(
            {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit;
                limit.rlim_cur = limit.rlim_max = r.limit;
                if (r.limit != 0)
                    setrlimit(RLIMIT_FSIZE, &limit);
                int fd = open(r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                std::string data(10000, 'w');
                errno = 0;
                ssize_t n = write_fully(fd, data.data(), data.size());
                _exit(n == r.written && errno == r.error ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(StreamSize, SizePositionAndDescriptor)
{
    harness::temp_dir dir;
    std::string path = dir / "s";
    harness::write_file(path, std::string(5000, 'z'));
    FILE *f = open_file_stream(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // A 5000-byte file reports that size; after reading 100 bytes through the stream the position
    // is 100, and stream_descriptor agrees with fileno.
    EXPECT_EQ(get_stream_size(f), 5000);
    char buf[100];
    EXPECT_EQ(read_from_stream(f, buf, sizeof buf), 100);
    EXPECT_EQ(get_stream_position(f), 100);
    EXPECT_EQ(stream_descriptor(f), fileno(f));
    close_file_stream(f);
}

TEST(StreamSizeDeath, FailedSizeQueryRaisesFilesize)
{
    // Conditions off do not matter: the size query always raises.
    EXPECT_DEATH(
        {
            FILE *f = open_file_stream("/dev/null", "r");
            set_stream_conditions(f, 0);
            close(fileno(f));
            get_stream_size(f);
        },
        "^Condition not caught: filesize\\.\n");
}

TEST(StreamSize, LargeOffsetsAre64Bit)
{
    harness::temp_dir dir;
    std::string path = dir / "sparse";
    FILE *f = open_file_stream(path.c_str(), "wc");
    ASSERT_NE(f, nullptr);
    // ftruncate extends the new file to 5 * 2^30 + 3 = 5368709123 bytes without writing them, and
    // both the size and the append position must carry that full 64-bit value.
    off_t far = (off_t{5} << 30) + 3;  // past 4 GiB
    ASSERT_EQ(ftruncate(fileno(f), far), 0);
    EXPECT_EQ(get_stream_size(f), far);
    close_file_stream(f);
    f = open_file_stream(path.c_str(), "wa");
    EXPECT_EQ(get_stream_position(f), far);
    close_file_stream(f);
}

}  // namespace
