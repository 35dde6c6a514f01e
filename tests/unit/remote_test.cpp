// Remote-tape client: the name test, the host part, and the operations that
// always fail in this build.
#include "support/remote.h"

#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

// Each row gives a name, the path part expected from remote_path_part (null meaning local) and the
// host expected from copy_remote_host. A colon makes a name remote unless the name starts with
// "/", "./", "../" or the colon itself, and the host is the text before the first colon.
TEST(Remote, NameTest)
{
    struct row {
        const char *name;
        const char *path;  // null: local
        const char *host;
    } rows[] = {
        {"tape:/dev/rmt0", "/dev/rmt0", "tape"},
        {"user@host:archive.tar", "archive.tar", "user@host"},
        {"a:", "", "a"},
        {"c:/dos/path", "/dos/path", "c"},
        {"h:x:y", "x:y", "h"},
        {".a:b", "b", ".a"},
        {"..x:y", "y", "..x"},
        {"./a:b", nullptr, ""},
        {"../a:b", nullptr, ""},
        {"/a:b", nullptr, ""},
        {":x", nullptr, ""},
        {"plain.tar", nullptr, ""},
        {"", nullptr, ""},
        {"-", nullptr, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const char *path = remote_path_part(r.name);
        if (r.path == nullptr) {
            EXPECT_EQ(path, nullptr);
        } else {
            ASSERT_NE(path, nullptr);
            EXPECT_STREQ(path, r.path);
        }
        // The buffer starts as "junk", so the check shows the host is overwritten with an empty
        // string even for local names.
        char host[64] = "junk";
        char *got = copy_remote_host(host, sizeof host, r.name);
        // The buffer is returned only for remote names; local names give null.
        EXPECT_EQ(got, r.path == nullptr ? nullptr : host);
        EXPECT_STREQ(host, r.host);
    }
}

TEST(Remote, HostPartIsCutToTheBuffer)
{
    // A size of 3 keeps two characters plus the terminator, giving "ho". host[3] staying 'z'
    // proves nothing is written past the given size, and a size of 1 leaves only the terminator.
    char host[8];
    memset(host, 'z', sizeof host);
    EXPECT_EQ(copy_remote_host(host, 3, "hostname:x"), host);
    EXPECT_STREQ(host, "ho");
    EXPECT_EQ(host[3], 'z');
    EXPECT_EQ(copy_remote_host(host, 1, "hostname:x"), host);
    EXPECT_STREQ(host, "");
}

namespace {
std::string last_message;
int last_code;
// Only the code and the raw format are recorded; the extra arguments are ignored.
int capture_message(int code, const char *format, ...)
{
    last_code = code;
    last_message = format;
    return code;
}
int exit_calls;
void count_exit(int) { exit_calls++; }
}  // namespace

TEST(Remote, EveryOperationFailsWithoutSupport)
{
    // The test callbacks record the failure message, and exit_calls staying 0 shows that
    // connect_remote_host reports without exiting.
    set_remote_callbacks(capture_message, count_exit);
    errno = 0;
    EXPECT_EQ(connect_remote_host("host", nullptr, "/etc/rmt"), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(last_code, -1);
    EXPECT_EQ(last_message, "Remote tape support not present.\n");
    EXPECT_EQ(exit_calls, 0);
    // After nulls are passed, the stored functions are no longer the test's.
    set_remote_callbacks(nullptr, nullptr);
    EXPECT_NE(remote_message_fn, capture_message);
    EXPECT_NE(remote_exit_fn, count_exit);

    char buf[16];
    remote_tape_status status{};
    // The casts give every result one type, so a single loop can check each for -1.
    long results[] = {
        remote_open("host:/dev/rmt0", 0, 0), remote_close(3),
        (long)remote_read(3, buf, 16),       (long)remote_write(3, buf, 16),
        (long)remote_seek(3, 0, 0),          remote_ioctl(3, 0, nullptr),
        remote_status(3, &status),           remote_fstat(3, buf),
    };
    for (long r : results)
        EXPECT_EQ(r, -1);
    // errno is cleared first, so ENOSYS must come from remote_read itself.
    errno = 0;
    remote_read(3, buf, 1);
    EXPECT_EQ(errno, ENOSYS);

    // The previous level is returned, so 0 comes first and then the 5 that was just set.
    EXPECT_EQ(set_remote_debug_level(5), 0);
    EXPECT_EQ(set_remote_debug_level(0), 5);
}

TEST(Remote, StatusConversions)
{
    // Each field whose valid bit is set in mask is copied; erreg and fileno have no bit, so they
    // come back as 0 and -1. The 0x5A fill shows that those defaults are written, not left over.
    remote_tape_status remote{};
    remote.type = 9, remote.dsreg = 8, remote.erreg = 7, remote.resid = 6;
    remote.fileno = 5, remote.blkno = 4;
    remote.mask = RMT_VALID_TYPE | RMT_VALID_DSREG | RMT_VALID_RESID | RMT_VALID_BLKNO;
    struct mtget local;
    memset(&local, 0x5A, sizeof local);
    remote_status_to_local(&local, &remote);
    EXPECT_EQ(local.mt_type, 9);
    EXPECT_EQ(local.mt_dsreg, 8);
    EXPECT_EQ(local.mt_erreg, 0);
    EXPECT_EQ(local.mt_resid, 6);
    EXPECT_EQ(local.mt_fileno, -1);
    EXPECT_EQ(local.mt_blkno, 4);

    local.mt_type = -2, local.mt_resid = -3, local.mt_fileno = 11, local.mt_blkno = -1;
    local.mt_erreg = 1, local.mt_dsreg = 2;
    remote_tape_status back;
    // The 0x5A fill shows that flags and spare are written as zeros, not left over.
    memset(&back, 0x5A, sizeof back);
    EXPECT_EQ(local_status_to_remote(&back, &local), 0);
    EXPECT_EQ(back.type, -2);
    EXPECT_EQ(back.resid, -3);
    EXPECT_EQ(back.fileno, 11);
    EXPECT_EQ(back.blkno, -1);
    EXPECT_EQ(back.erreg, 1);
    EXPECT_EQ(back.dsreg, 2);
    EXPECT_EQ(back.flags, 0);
    EXPECT_EQ(back.spare, 0);
    EXPECT_EQ(back.mask, 0x9e3u);
}
