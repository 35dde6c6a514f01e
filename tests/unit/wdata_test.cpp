// Member data into the archive: padding, size changes, read failures, cpio
// alignment, and data read straight into the output record.
#include "engine/io/wdata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// Hands out data, then an error or the end, and notes where each read went.
struct scripted_source {
    std::string data;
    // Set to 1024 with 3000 bytes of data, reads of 512 return 512, 512, then -1.
    int64_t fail_after = -1;  // bytes handed out before a failure; -1 none
    // Bytes handed out so far; copy_member checks it against the archive's count of bytes written.
    int64_t given = 0;
    std::vector<std::pair<const char *, int64_t>> reads;  // destination, count asked
};

// Each call is logged before any other step, so a failing read is recorded too. A read that
// straddles fail_after comes back short and the next one fails. Past the end of data it returns 0.
int64_t scripted_read(void *arg, char *dst, int64_t count)
{
    scripted_source *s = (scripted_source *)arg;
    s->reads.push_back({dst, count});
    if (s->fail_after >= 0 && s->given >= s->fail_after) {
        errno = EIO;
        return -1;
    }
    int64_t left = (int64_t)s->data.size() - s->given;
    // Trims what is left so the failure falls exactly at fail_after, even when more data remains.
    if (s->fail_after >= 0 && s->fail_after - s->given < left)
        left = s->fail_after - s->given;
    int64_t c = count < left ? count : left;
    memcpy(dst, s->data.data() + s->given, (size_t)c);
    s->given += c;
    return c;
}

struct copy_case {
    std::string archive;  // what the member left in the archive
    std::string err;
    copy_result result;
    problem_counter_set counters;
};

// Copies one member of announced size from source into an archive of the
// given type and record size; the record area starts dirty, so that every
// byte of padding must really be written.
copy_case copy_member(header_type type, int64_t announced, scripted_source *source, int64_t chunk = 0,
                      archive_read_callback read = scripted_read, uint32_t flags = 0, int nblocks = 20)
{
    env e;
    open_output(e.path, type, nblocks);
    // Every padding byte must overwrite the 0xAA, so any padding that is skipped shows up in the
    // expected strings.
    memset(record_buf.bigbuff, 0xAA, (size_t)record_buf.bigsize);
    member_record m("member", announced);
    m.bind()->f_flags |= flags;
    testing::internal::CaptureStderr();
    copy_case c;
    c.result = copy_data_to_archive(&m.info, read, source, chunk, "reading");
    c.err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(archive_stats.file_size, announced);
    // With pretend_read_cb nothing counts what was given, so the comparison is made to hold
    // trivially.
    EXPECT_EQ(archive_stats.file_written,
              read == pretend_read_cb ? archive_stats.file_written : source->given);
    // The archive end is never written, and the record is not padded. The file then ends where the
    // member's data and padding end, which is what the expected strings are cut to.
    opt_no_pad_record = 1;
    flush_archive_buffer();
    close_archive();
    c.archive = harness::read_file(e.path);
    // Copied here, because the env destructor clears the counters.
    c.counters = problem_counters;
    return c;
}

}  // namespace

TEST(WriteData, TarMembersTakeTheirAnnouncedBlocks)
{
    // In tar the announced size fixes the block count. For example, 1000 bytes take two blocks
    // with 24 bytes of zeros. A shrunk file is zero-filled to its announced blocks (2000 gives
    // 2048). A grown file is cut to them, but the last block holds the bytes read, not zeros:
    // "grown to 600" leaves 512 bytes of 'g'.
    struct row {
        const char *label;
        int64_t announced;
        std::string data;
        std::string archive;
        copy_result result;
        const char *message;
        int size_changed;
    } rows[] = {
        {"1000 bytes", 1000, std::string(1000, 'x'), std::string(1000, 'x') + std::string(24, '\0'),
         COPY_DONE, "", 0},
        {"exactly one block", 512, std::string(512, 'y'), std::string(512, 'y'), COPY_DONE, "", 0},
        {"shrunk to 600", 2000, std::string(600, 's'), std::string(600, 's') + std::string(2048 - 600, '\0'),
         COPY_SIZE_CHANGED, "'member': file changed size (shrunk).\n", 1},
        {"shrunk to nothing", 700, "", std::string(1024, '\0'), COPY_SIZE_CHANGED,
         "'member': file changed size (shrunk).\n", 1},
        {"grown to 600", 100, std::string(600, 'g'), std::string(512, 'g'), COPY_SIZE_CHANGED,
         "'member': file changed size (increased).\n", 1},
        {"grown past a full record", 10240, std::string(10240 + 7, 'r'), std::string(10240, 'r'),
         COPY_SIZE_CHANGED, "'member': file changed size (increased).\n", 1},
        {"empty", 0, "", "", COPY_DONE, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        scripted_source src;
        src.data = r.data;
        copy_case c = copy_member(HT_USTAR, r.announced, &src);
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ(c.archive, r.archive);
        EXPECT_EQ(c.counters.size_changed, r.size_changed);
        // An empty expected message means nothing at all went to standard error.
        if (*r.message == '\0')
            EXPECT_EQ(c.err, "");
        else
            EXPECT_NE(c.err.find(r.message), std::string::npos) << c.err;
    }
}

TEST(WriteData, SizeChangesAreCountedUnlessHidden)
{
    for (bool hidden : {false, true}) {
        env e;
        if (hidden) {
            // The control file matches this member for both kinds of size change.
            harness::write_file(e.dir / "errs", "SHRINK|GROW\tmember\n");
            read_error_control_file((e.dir / "errs").c_str());
        }
        scripted_source src;
        src.data = "short";
        copy_case c = copy_member(HT_USTAR, 2000, &src);
        EXPECT_EQ(c.err.empty(), hidden) << c.err;
        EXPECT_EQ(c.counters.size_changed, hidden ? 0 : 1);
        // The member is zero-filled to its announced 2000 bytes, rounded up to 2048, whether or
        // not the change is reported.
        EXPECT_EQ(c.archive.size(), 2048u);
        // Otherwise the next pass and later tests would inherit the hiding.
        clear_error_control_list();
    }
}

TEST(WriteData, ReadFailureIsReportedAndTheMemberFilled)
{
    env e;
    scripted_source src;
    src.data = std::string(3000, 'a');
    src.fail_after = 1024;
    // Reads of one block each, so that the failure comes after two of them.
    copy_case c = copy_member(HT_USTAR, 2000, &src, 512);
    EXPECT_EQ(c.result, COPY_READ_FAILED);
    EXPECT_NE(c.err.find(": " + std::string(strerror(EIO)) + ". Error reading 'member'.\n"),
              std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("changed size"), std::string::npos);
    EXPECT_EQ(c.archive, std::string(1024, 'a') + std::string(1024, '\0'));
    EXPECT_EQ(c.counters.read_write, 1);
}

TEST(WriteData, NullArchiveReadsNothingAndStillCounts)
{
    env e;
    opt_nullout = 1;
    open_output(e.path, HT_USTAR);
    member_record m("member", 25000);
    int fd = -1;  // never read
    testing::internal::CaptureStderr();
    // With opt_nullout the descriptor is never read. 25000 bytes round up to 49 blocks, because 48
    // blocks hold only 24576 bytes.
    EXPECT_EQ(archive_file_data(&fd, m.bind()), COPY_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tblocks(), 49);
}

// The data goes straight into the output record, in spans as large as the
// record's free room; no copy and no read per block.
TEST(WriteData, DataIsReadStraightIntoTheRecordInWholeSpans)
{
    env e;
    // A record of four blocks holds 2048 bytes, and the zero header block leaves 1536 of them
    // free. The 6244 bytes come in reads of 1536, 2048 and 2048, then 612. Even that last read
    // asks for a whole record.
    open_output(e.path, HT_USTAR, 4);
    put_zero_block();  // a header before the data
    scripted_source src;
    src.data = std::string(3 * 2048 + 100, 'q');
    member_record m("member", (int64_t)src.data.size());
    ASSERT_EQ(copy_data_to_archive(m.bind(), scripted_read, &src, 0, "reading"), COPY_DONE);
    ASSERT_EQ(src.reads.size(), 4u);
    int64_t asked[] = {1536, 2048, 2048, 2048};
    for (size_t i = 0; i < src.reads.size(); i++) {
        EXPECT_GE(src.reads[i].first, record_buf.bigbuff) << i;
        EXPECT_LE(src.reads[i].first + src.reads[i].second, record_buf.bigbuff + record_buf.bigsize) << i;
        EXPECT_EQ(src.reads[i].second, asked[i]) << i;
    }
    // The first read lands just after the header block, inside the record itself.
    EXPECT_EQ(src.reads[0].first, record_buf.bigbuff + 512);
    close_output();
    std::string file = harness::read_file(e.path);
    EXPECT_EQ(file.substr(512, src.data.size()), src.data);
}

// A cap below the room is taken in whole blocks, so the data stays in one
// piece; a cap below a block still reads a block.
TEST(WriteData, ChunkCapsKeepTheDataWhole)
{
    // A cap of 1000 is rounded down to 512, and one of 100 is raised to a block. Every read
    // therefore asks for 512, the last one included, though only 440 bytes are left for it. The
    // 3000 bytes fill six blocks, ending in 72 zeros.
    for (int64_t chunk : {1000, 100, 512}) {
        SCOPED_TRACE(chunk);
        scripted_source src;
        // Two halves of different letters make a misplaced or repeated piece visible.
        src.data = std::string(1500, 'c') + std::string(1500, 'd');
        copy_case c = copy_member(HT_USTAR, 3000, &src, chunk);
        EXPECT_EQ(c.result, COPY_DONE);
        EXPECT_EQ(c.archive, src.data + std::string(72, '\0'));
        for (const auto &read : src.reads)
            EXPECT_EQ(read.second, 512);
    }
}

// A read that comes back short in the middle of a file is not its end.
TEST(WriteData, ShortReadsInTheMiddleAreCompleted)
{
    struct dribble {
        std::string data;
        size_t at = 0;
    } d;
    d.data = std::string(5000, 'z');
    auto read = [](void *arg, char *dst, int64_t count) -> int64_t {
        dribble *s = (dribble *)arg;
        // Never more than 300 bytes per call. The copy has to keep reading until it has all 5000,
        // without reporting a shrink.
        int64_t c = count < 300 ? count : 300;
        c = c < (int64_t)(s->data.size() - s->at) ? c : (int64_t)(s->data.size() - s->at);
        memcpy(dst, s->data.data() + s->at, (size_t)c);
        s->at += (size_t)c;
        return c;
    };
    env e;
    open_output(e.path, HT_USTAR);
    member_record m("member", 5000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_data_to_archive(m.bind(), read, &d, 0, "reading"), COPY_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    close_output();
    // 5000 bytes round up to ten blocks, 5120 bytes, with 120 zeros after the data.
    EXPECT_EQ(harness::read_file(e.path).substr(0, 5120), d.data + std::string(120, '\0'));
}

TEST(WriteData, CpioDataIsByteExactAndAligned)
{
    struct row {
        const char *label;
        header_type type;
        int64_t announced;
        std::string data;
        uint32_t flags;
        std::string archive;
    } rows[] = {
        {"asc 5 bytes", HT_ASC, 5, "hello", 0, std::string("hello\0\0\0", 8)},
        {"asc name after the header", HT_ASC, 5, std::string("name\0", 5), FI_LONG_NAME,
         std::string("name\0\0", 6)},
        {"asc shrunk", HT_ASC, 10, "abcd", 0, std::string("abcd", 4) + std::string(8, '\0')},
        {"asc grown", HT_ASC, 3, "abcdef", 0, std::string("abc\0", 4)},
        {"bin odd size", HT_BIN, 3, "xyz", 0, std::string("xyz\0", 4)},
        {"odc needs no alignment", HT_ODC, 3, "xyz", 0, "xyz"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        scripted_source src;
        src.data = r.data;
        copy_case c = copy_member(r.type, r.announced, &src, 0, scripted_read, r.flags);
        EXPECT_EQ(c.archive, r.archive);
    }
}

// A file of several records through its descriptor, and one that grows while
// it is read.
TEST(WriteData, RegularFileThroughItsDescriptor)
{
    env e;
    std::string content;
    // The cycling letters mean that data shifted by any amount not a multiple of 26 would not
    // match.
    for (int i = 0; i < 30000; i++)
        content += (char)('a' + i % 26);
    harness::write_file(e.dir / "src", content);
    // The full size spans several 10240-byte records. Announcing 20000 makes the file seem to grow
    // while it is read.
    for (int64_t announced : {(int64_t)content.size(), (int64_t)20000}) {
        SCOPED_TRACE(announced);
        open_output(e.path, HT_USTAR);
        // Opened on each pass, because the previous pass read the descriptor to its end.
        int fd = open((e.dir / "src").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        member_record m("src", announced);
        testing::internal::CaptureStderr();
        copy_result r = archive_file_data(&fd, m.bind());
        std::string err = testing::internal::GetCapturedStderr();
        close(fd);
        close_output();
        std::string file = harness::read_file(e.path);
        EXPECT_EQ(file.substr(0, (size_t)announced), content.substr(0, (size_t)announced));
        bool grew = announced < (int64_t)content.size();
        EXPECT_EQ(r, grew ? COPY_SIZE_CHANGED : COPY_DONE);
        EXPECT_EQ(err.find("'src': file changed size (increased).\n") != std::string::npos, grew) << err;
    }
}

TEST(WriteData, ReadWithRetryAtTheEndAndOnErrors)
{
    harness::temp_dir dir;
    harness::write_file(dir / "f", "0123456789");
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    EXPECT_EQ(read_with_retry(&fd, buf, 4), 4);
    // Only six bytes remain, so the read comes back short. The call after it returns 0 at the end
    // of the file.
    EXPECT_EQ(read_with_retry(&fd, buf, 64), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(read_with_retry(&fd, buf, 64), 0);
    close(fd);
    // The descriptor is already closed, so the read fails with EBADF.
    int bad = fd;
    errno = 0;
    EXPECT_LT(read_with_retry(&bad, buf, 64), 0);
    EXPECT_EQ(errno, EBADF);
    char dummy[1];
    // Returns the count asked. The one-byte buffer shows the test expects nothing to be written
    // into it.
    EXPECT_EQ(pretend_read_cb(nullptr, dummy, 12345), 12345);
}
