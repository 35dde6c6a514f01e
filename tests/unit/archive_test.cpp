// Opening and closing the archive: files, standard streams, the null device,
// compressed files read through a decompressor, remote names, creation.
#include "engine/io/archive.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/state/stats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format/header.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/state/frontend.h"
#include "engine/state/hooks.h"
#include "engine/state/options.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

namespace {

// A temporary directory and an archive name in it, from the default options
// on (a test of rows or steps makes one for each), with the record buffer.
struct archive_env {
    harness::temp_dir dir;
    std::string path = dir / "a.tar";

    explicit archive_env(int nblocks = 20)
    {
        reset_options();
        opt_archive_names[0] = path.c_str();
        init_archive_buffer(nblocks);
        detected_compression = 0;
    }
    ~archive_env()
    {
        close_archive();
        release_archive_buffer();
    }
    void use_name(const std::string &name)
    {
        names.push_back(name);
        opt_archive_names[0] = names.back().c_str();
    }
    std::vector<std::string> names;
};

std::string data_blocks(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string(BLOCK_SIZE, (char)('a' + i % 26));
    return s;
}

// Reads the whole archive through the record buffer; the first record is
// taken as holding a recognised header.
std::string read_everything()
{
    std::string all;
    for (;;) {
        refill_read_buffer();
        if (record_buf.bigcnt <= 0)
            return all;
        all.append(record_buf.bigbuff, (size_t)record_buf.bigcnt);
        note_detected_format(0, HT_USTAR);
    }
}

int64_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

}  // namespace

TEST(ArchiveOpen, PlainFileForReading)
{
    archive_env env;
    std::string data = data_blocks(25);
    harness::write_file(env.path, data);
    testing::internal::CaptureStderr();
    open_archive();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(archive_stream, nullptr);
    EXPECT_EQ(verbose_stream, stdout);
    EXPECT_TRUE(archive_identity.valid);
    EXPECT_EQ(detected_compression, CMP_UNKNOWN);
    EXPECT_EQ(opt_gzip + opt_bzip2, 0);
    EXPECT_NE(fcntl(archive_descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    // The look at the first block leaves the archive at its start.
    EXPECT_EQ(read_everything(), data);
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

TEST(ArchiveOpen, StandardStreams)
{
    for (int create : {0, 1}) {
        archive_env env;
        env.use_name("-");
        opt_create = create;
        opt_read_full_records = 0;
        open_archive();
        SCOPED_TRACE(create);
        EXPECT_EQ(archive_stream, create ? stdout : stdin);
        EXPECT_EQ(verbose_stream, create ? stderr : stdout);
        EXPECT_EQ(opt_read_full_records, 1);
        close_archive();
        // The standard stream itself stays open.
        EXPECT_NE(fcntl(create ? 1 : 0, F_GETFD), -1);
        EXPECT_EQ(archive_stream, nullptr);
    }
}

// Standard input on a plain file is read from where it stands, also after the
// look at its first block.
TEST(ArchiveOpen, StandardInputFromTheMiddleOfAFile)
{
    archive_env env;
    std::string data = data_blocks(3);
    harness::write_file(env.path, std::string(700, 'j') + data);
    int fd = open(env.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 700, SEEK_SET), 700);
    int saved = dup(0);
    dup2(fd, 0);
    close(fd);
    env.use_name("-");
    testing::internal::CaptureStderr();
    open_archive();
    std::string got = read_everything();
    testing::internal::GetCapturedStderr();
    dup2(saved, 0);
    close(saved);
    EXPECT_TRUE(archive_identity.valid);
    EXPECT_EQ(got, data);
}

TEST(ArchiveOpen, DevNullReadsAsAnEmptyArchive)
{
    archive_env env;
    env.use_name("/dev/null");
    open_archive();
    ASSERT_NE(archive_stream, nullptr);
    EXPECT_FALSE(archive_identity.valid);
    refill_read_buffer();
    EXPECT_EQ(record_buf.bigcnt, 0);
    EXPECT_EQ(archive_stats.blocks + archive_stats.parts, 0);
}

TEST(ArchiveOpen, NullArchiveForCreation)
{
    archive_env env;
    // The file opened before leaves no identity behind: no file the run
    // meets is taken for the null archive.
    harness::write_file(env.path, "");
    open_archive();
    ASSERT_TRUE(archive_identity.valid);
    close_archive();
    opt_create = 1;
    opt_nullout = 1;
    open_archive();
    EXPECT_EQ(archive_stream, nullptr);
    EXPECT_FALSE(archive_identity.valid);
    EXPECT_STREQ(current_archive_name(), "null");
    EXPECT_EQ(verbose_stream, stdout);
    EXPECT_EQ(archive_descriptor(), -1);
    close_archive();
    // With update the archive is a real file again.
    archive_env env2;
    opt_create = opt_update = opt_nullout = 1;
    open_archive();
    EXPECT_NE(archive_stream, nullptr);
    EXPECT_TRUE(harness::exists(env2.path));
}

TEST(ArchiveOpen, OpenFailureNamesTheArchive)
{
    archive_env env;
    env.use_name(env.dir / "missing.tar");
    EXPECT_EXIT(open_archive(), testing::ExitedWithCode(ENOENT), "Cannot open '.*missing\\.tar'\\.\n");
}

TEST(ArchiveOpen, StartTimeWithTheTimeOption)
{
    archive_env env;
    harness::write_file(env.path, "");
    starttime = {};
    opt_time = 1;
    open_archive();
    EXPECT_GT(starttime.tv_sec, 0);
}

// A new archive replaces an old file, but only from its first write on: a
// creation that ends before it leaves the old archive whole. Update and
// append keep it in any case.
TEST(ArchiveOpen, CreationReplacesAnOldFileOnlyWhenItWrites)
{
    struct row {
        int update, append;
        bool writes;
        int64_t size_after;
    } rows[] = {
        {0, 0, false, 40 * BLOCK_SIZE},
        {0, 0, true, 1024},
        {1, 0, false, 40 * BLOCK_SIZE},
        {0, 1, false, 40 * BLOCK_SIZE},
    };
    for (const row &r : rows) {
        archive_env env;
        std::string old = data_blocks(40);
        harness::write_file(env.path, old);
        opt_create = 1;
        opt_update = r.update;
        opt_append = r.append;
        open_archive();
        SCOPED_TRACE(r.update * 100 + r.append * 10 + r.writes);
        EXPECT_EQ(harness::read_file(env.path), old);
        if (r.writes) {
            // A short new archive leaves nothing of the old one behind.
            put_zero_block();
            put_zero_block();
            flush_archive_buffer();
        }
        close_archive();
        EXPECT_EQ(file_size(env.path), r.size_after);
        if (r.writes) {
            EXPECT_EQ(harness::read_file(env.path), std::string(1024, '\0'));
        }
    }
}

TEST(ArchiveOpen, CompatModeRefusesOnlyToOverwrite)
{
    struct row {
        const char *contents;  // null: no file
        int append, update;
        bool refused;
    } rows[] = {
        {"data", 0, 0, true},  {"", 0, 0, false},     {nullptr, 0, 0, false},
        {"data", 1, 0, false}, {"data", 0, 1, false},
    };
    for (const row &r : rows) {
        archive_env env;
        if (r.contents != nullptr)
            harness::write_file(env.path, r.contents);
        opt_compat_f = 1;
        opt_create = 1;
        opt_append = r.append;
        opt_update = r.update;
        if (r.refused) {
            EXPECT_EXIT(open_archive(), testing::ExitedWithCode(255),
                        "Will not overwrite non empty plain files in compat mode\\.\n");
            EXPECT_EQ(harness::read_file(env.path), r.contents);
        } else {
            open_archive();
            EXPECT_NE(archive_stream, nullptr);
        }
    }
}

namespace {

// Starts a process that writes data to fd, the FIFO at path, in pieces of
// piece bytes, each only once the one before has been read (a read event of
// the FIFO), as a slow writer into a pipe does. It gives up when the reader
// has gone; read_end, when not -1, is the reader's end of the FIFO, which the
// writer does not keep.
pid_t write_in_pieces(int fd, const std::string &path, const std::string &data, size_t piece,
                      int read_end = -1)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (read_end >= 0)
        close(read_end);
    int reads = inotify_init1(IN_CLOEXEC);
    if (reads < 0 || inotify_add_watch(reads, path.c_str(), IN_ACCESS) < 0)
        _exit(1);
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        if (write(fd, data.data() + at, n) != (ssize_t)n)
            _exit(1);
        struct pollfd wait[2] = {{reads, POLLIN, 0}, {fd, 0, 0}};
        if (poll(wait, 2, -1) < 0 || (wait[1].revents & (POLLERR | POLLHUP)))
            _exit(1);
        alignas(struct inotify_event) char events[256];
        if (read(reads, events, sizeof events) <= 0)
            _exit(1);
    }
    _exit(0);
}

}  // namespace

// An archive that is a pipe or FIFO comes in whatever pieces its writer made;
// it is read in whole records whatever its name, as standard input is.
TEST(ArchiveOpen, PipesAndFifosAreReadInWholeRecords)
{
    std::string data = data_blocks(45);
    {
        archive_env env;
        std::string fifo = env.dir / "fifo";
        harness::make_fifo(fifo);
        env.use_name(fifo);
        opt_read_full_records = 0;
        EXPECT_EXIT(
            {
                pid_t writer = fork();
                if (writer == 0) {
                    int fd = open(fifo.c_str(), O_WRONLY);
                    waitpid(write_in_pieces(fd, fifo, data, 1000), nullptr, 0);
                    _exit(0);
                }
                open_archive();
                bool same = read_everything() == data;
                _exit(same && opt_read_full_records == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "^$");
    }
    archive_env env;
    env.use_name("/dev/stdin");
    opt_read_full_records = 0;
    std::string fifo = env.dir / "stdin";
    harness::make_fifo(fifo);
    EXPECT_EXIT(
        {
            int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // no writer yet
            int out = open(fifo.c_str(), O_WRONLY);
            if (in < 0 || out < 0 || fcntl(in, F_SETFL, 0) != 0)
                _exit(2);
            write_in_pieces(out, fifo, data, 1000, in);
            dup2(in, 0);
            close(in);
            close(out);
            open_archive();
            _exit(read_everything() == data ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(ArchiveRemote, RemoteNamesAreRefusedUnlessForcedLocal)
{
    {
        archive_env env;
        env.use_name("tape:/dev/rmt0");
        EXPECT_EXIT(refuse_remote_archive(), testing::ExitedWithCode(255),
                    "Remote tape support not present\\.\n");
    }
    for (const char *local : {"./tape:x", "/tmp/a:b", "plain.tar", "-"}) {
        archive_env env;
        env.use_name(local);
        refuse_remote_archive();
    }
    {
        archive_env env;
        env.use_name("tape:/dev/rmt0");
        opt_create = 1;
        opt_nullout = 1;
        refuse_remote_archive();
    }
    // Forced local, the name is a file in the working directory.
    archive_env env;
    char *cwd = get_current_dir_name();
    std::string old_dir = cwd != nullptr ? cwd : "/";
    free(cwd);
    ASSERT_EQ(chdir(env.dir.path.c_str()), 0);
    env.use_name("tape:x");
    opt_force_local = 1;
    opt_create = 1;
    refuse_remote_archive();
    open_archive();
    EXPECT_NE(archive_stream, nullptr);
    EXPECT_TRUE(harness::exists(env.dir / "tape:x"));
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
}

TEST(ArchiveCompression, KindsAndNames)
{
    struct row {
        std::vector<unsigned char> start;
        int kind;
        const char *name;
    } rows[] = {
        {{0x1F, 0x1E}, CMP_PACK, "pack"},       {{0x1F, 0x8B}, CMP_GZIP, "gzip"},
        {{0x1F, 0x9D}, CMP_LZW, "lzw"},         {{0x1F, 0x9E}, CMP_FREEZE, "freeze"},
        {{0x1F, 0xA0}, CMP_LZH, "lzh"},         {{'P', 'K', 3, 4}, CMP_PKZIP, "pkzip"},
        {{'B', 'Z', 'h'}, CMP_BZIP2, "bzip2"},  {{'P', 'K', 3, 3}, CMP_UNKNOWN, "unknown"},
        {{0x1F, 0x8C}, CMP_UNKNOWN, "unknown"}, {{'B', 'Z', 'H'}, CMP_UNKNOWN, "unknown"},
    };
    for (const row &r : rows) {
        unsigned char block[BLOCK_SIZE] = {};
        memcpy(block, r.start.data(), r.start.size());
        EXPECT_EQ(detect_compression(block), r.kind);
        EXPECT_STREQ(compression_name(r.kind), r.name);
    }
    EXPECT_STREQ(compression_name(8), "unknown");
    EXPECT_STREQ(compression_name(-1), "unknown");
}

// A compressed archive file is recognised and read through its decompressor.
TEST(ArchiveCompression, CompressedFilesAreReadThroughTheDecompressor)
{
    struct row {
        const char *program, *suffix, *notice;
        int *flag;
    } rows[] = {
        {"gzip", "gz", "WARNING: Archive is 'gzip' compressed, trying to use the -z option.\n", &opt_gzip},
        {"bzip2", "bz2", "WARNING: Archive is 'bzip2' compressed, trying to use the -bz option.\n",
         &opt_bzip2},
    };
    for (const row &r : rows) {
        if (harness::find_peer(r.program).empty()) {
            ADD_FAILURE() << r.program << " is needed to make the compressed archives";
            continue;
        }
        for (int quiet : {0, 1}) {
            SCOPED_TRACE(std::string(r.program) + (quiet ? " quiet" : ""));
            archive_env env;
            std::string data = data_blocks(45);
            std::string plain = env.dir / "plain";
            harness::write_file(plain, data);
            env.use_name(env.dir / (std::string("a.tar.") + r.suffix));
            ASSERT_EQ(
                harness::shell(std::string(r.program) + " -c '" + plain + "' > '" + env.names.back() + "'"),
                0);
            opt_quiet = quiet;
            testing::internal::CaptureStderr();
            open_archive();
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.find(r.notice) != std::string::npos, !quiet) << err;
            EXPECT_EQ(*r.flag, 1);
            EXPECT_EQ(opt_read_full_records, 1);
            EXPECT_EQ(read_everything(), data);
            EXPECT_EQ(archive_stats.blocks, 2);
            EXPECT_EQ(archive_stats.parts, 5 * BLOCK_SIZE);
            close_archive();
            // Closing the pipe reaps the decompressor.
            errno = 0;
            EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

// A tar header whose first bytes look like a compression magic is a header.
TEST(ArchiveCompression, HeadersAreNotTakenForCompressedData)
{
    for (const char *name : {"BZh91AY&SY", "PK\003\004zip", "\037\213gz"}) {
        archive_env env;
        // Nothing but the name and the checksum.
        std::string data(harness::TAR_BLOCK, '\0');
        harness::put_field(data, harness::tarf::name, name);
        harness::seal_tar(data);
        data += harness::tar_end();
        harness::write_file(env.path, data);
        testing::internal::CaptureStderr();
        open_archive();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << name;
        EXPECT_EQ(opt_gzip + opt_bzip2, 0) << name;
        EXPECT_EQ(read_everything(), data);
    }
}

namespace {

// Puts data on a pipe that becomes descriptor 0; returns the saved descriptor 0.
int stdin_from_pipe(const std::string &data)
{
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], data.data(), data.size()) != (ssize_t)data.size())
        return -1;
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    return saved;
}

std::string gzip_of(const archive_env &env, const std::string &data)
{
    harness::write_file(env.dir / "plain", data);
    if (harness::shell("gzip -c '" + env.dir / "plain" + "' > '" + env.dir / "p.gz" + "'") != 0)
        return "";
    return harness::read_file(env.dir / "p.gz");
}

}  // namespace

// A compressed stream on standard input is not recognised at opening; with the
// compression option it is decompressed, without it reading refuses it with
// the hint.
TEST(ArchiveCompression, PipesAreDecompressedOnlyWhenAsked)
{
    if (harness::find_peer("gzip").empty())
        GTEST_SKIP() << "gzip is not installed";
    archive_env env;
    std::string data = data_blocks(3);
    std::string packed = gzip_of(env, data);
    ASSERT_FALSE(packed.empty());
    env.use_name("-");

    int saved = stdin_from_pipe(packed);
    ASSERT_GE(saved, 0);
    opt_gzip = 1;
    testing::internal::CaptureStderr();
    open_archive();
    std::string got = read_everything();
    std::string err = testing::internal::GetCapturedStderr();
    close_archive();
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(got, data);

    opt_gzip = 0;
    EXPECT_EXIT(
        {
            stdin_from_pipe(packed);
            init_archive_buffer(20);
            open_archive();
            if (opt_gzip != 0)
                _exit(99);
            read_everything();
        },
        testing::ExitedWithCode(255), "Archive is 'gzip' compressed, try to use the -z option\\.\n");
}

// A decompressor that fails (damaged input, a wrong program, a signal) is
// reported when the archive is closed and counted as a read problem, so that
// the run cannot end as a success; one that ends well is not. The program's
// text is split at blanks and started directly; one only a shell can read
// goes through a shell. A program that cannot be started ends the run.
TEST(ArchiveCompression, FailingDecompressorIsReportedAtClose)
{
    if (harness::find_peer("gzip").empty())
        GTEST_SKIP() << "gzip is not installed";
    struct row {
        const char *program;  // null: gzip as detected
        bool bad_checksum;
        const char *message;  // null: none
    } rows[] = {
        {nullptr, false, nullptr},
        {" gzip\t-q ", false, nullptr},
        {nullptr, true, "gzip -d exited with status 1.\n"},
        {"gzip -dq; false", false, "gzip -dq; false -d exited with status 1.\n"},
        {"kill -9 $$ #", false, "kill -9 $$ # -d was killed by signal 9.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message ? r.message : "intact");
        archive_env env;
        std::string data = data_blocks(45);
        std::string packed = gzip_of(env, data);
        ASSERT_FALSE(packed.empty());
        if (r.bad_checksum)
            packed[packed.size() - 8] ^= 0x55;  // the stored CRC of the data
        harness::write_file(env.path, packed);
        opt_quiet = 1;
        opt_compress_program = r.program;
        problem_counters = {};
        testing::internal::CaptureStderr();
        open_archive();
        std::string got = read_everything();
        close_archive();
        std::string err = testing::internal::GetCapturedStderr();
        int read_problems = problem_counters.read_write;
        problem_counters = {};
        if (r.message == nullptr) {
            EXPECT_EQ(got, data);
            EXPECT_EQ(err, "");
            EXPECT_EQ(read_problems, 0);
        } else {
            EXPECT_NE(err.find(std::string(": ") + r.message), std::string::npos) << err;
            EXPECT_EQ(read_problems, 1);
        }
    }
}

TEST(ArchiveCompression, DecompressorThatCannotStartEndsTheRun)
{
    archive_env env;
    harness::write_file(env.path, data_blocks(1));
    opt_compress_program = "/nonexistent-dir/unpack";
    EXPECT_EXIT(open_archive(), testing::ExitedWithCode(ENOENT), "Compress pipe failed\n");
}

TEST(ArchiveCompression, OnlyFilesAndPipesCanBeDecompressed)
{
    archive_env env;
    env.use_name("/dev/null");
    opt_gzip = 1;
    EXPECT_EXIT(open_archive(), testing::ExitedWithCode(255), "Can only compress files\\.\n");
}

// The hint names the running program as its command line writes an archive.
TEST(ArchiveCompression, CreationGetsAHint)
{
    static const command_line mine = {"mine",  "",      nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, "mine -w dir"};
    const command_line *saved = active_command_line;
    active_command_line = &mine;
    struct row {
        int gzip, bzip2, compress;
        const char *program, *hint;
    } rows[] = {
        {1, 0, 0, nullptr, "gzip >dir\\.tar\\.gz"},
        {0, 1, 0, nullptr, "bzip2 >dir\\.tar\\.bz2"},
        {0, 0, 1, nullptr, "compress >dir\\.tar\\.Z"},
        {0, 0, 0, "xz", "xz >dir\\.tar\\.xz"},
    };
    for (const row &r : rows) {
        archive_env env;
        // The refused creation leaves an old archive as it was.
        std::string old = data_blocks(3);
        harness::write_file(env.path, old);
        opt_create = 1;
        opt_gzip = r.gzip, opt_bzip2 = r.bzip2, opt_compress = r.compress;
        opt_compress_program = r.program;
        EXPECT_EXIT(open_archive(), testing::ExitedWithCode(255),
                    std::string("Use a command like: mine -w dir \\| ") + r.hint + "\n");
        EXPECT_EQ(harness::read_file(env.path), old) << r.hint;
    }
    active_command_line = saved;
}

// A close that fails on an archive being written is a write error; on an
// archive that was only read it is not looked at.
TEST(ArchiveClose, FailedCloseOfAWrittenArchive)
{
    {
        archive_env env;
        harness::write_file(env.path, data_blocks(1));
        open_archive();
        close(archive_descriptor());
        close_archive();
        EXPECT_EQ(archive_stream, nullptr);
    }
    archive_env env;
    opt_create = 1;
    EXPECT_EXIT(
        {
            open_archive();
            close(archive_descriptor());
            close_archive();
            _exit(0);
        },
        testing::ExitedWithCode(EBADF), "Error writing '.*a\\.tar'\\.\n");
}
