// Record buffer driven with raw blocks on real files and pipes.
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mtio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/format/props.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

// Huge buffer requests must come back as null, not abort the sanitizer run.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The archive the tests use, from the default options on (a test of rows
// makes one per row), and the buffer and format properties put back after.
struct buffer_env {
    format_properties props = active_properties;
    harness::temp_dir dir;
    std::string path = dir / "a.tar";

    buffer_env()
    {
        reset_options();
        opt_archive_names[0] = path.c_str();
    }
    ~buffer_env()
    {
        if (archive_stream != nullptr)
            fclose(archive_stream);
        archive_stream = nullptr;
        release_archive_buffer();
        active_properties = props;
    }
    // The archive file with the given contents, opened for reading and writing.
    void open_file(const std::string &data)
    {
        harness::write_file(path, data);
        archive_stream = fopen(path.c_str(), "r+b");
        ASSERT_NE(archive_stream, nullptr);
    }
};

// n blocks, block i filled with the byte 'a' + i (mod 26), so blocks are told apart.
std::string data_blocks(int n, int first = 0)
{
    std::string s;
    for (int i = first; i < first + n; i++)
        s += std::string(BLOCK_SIZE, (char)('a' + i % 26));
    return s;
}

std::string zeros(int blocks) { return std::string((size_t)blocks * BLOCK_SIZE, '\0'); }

char first_byte_of_next_block()
{
    char block[BLOCK_SIZE];
    EXPECT_EQ(read_archive_bytes(block, BLOCK_SIZE), BLOCK_SIZE);
    return block[0];
}

}  // namespace

TEST(BufferAlloc, LayoutGuardAndCounters)
{
    struct row {
        int create, multi;
        uint64_t tape;
        bool doubled;
    } rows[] = {
        {0, 0, 0, false}, {1, 0, 0, false}, {1, 1, 0, true}, {1, 0, 40, true}, {0, 1, 40, false},
    };
    for (const row &r : rows) {
        buffer_env env;
        opt_create = r.create, opt_multi_volume = r.multi, opt_tape_size = r.tape;
        init_archive_buffer(4);
        SCOPED_TRACE(r.create * 100 + r.multi * 10 + (r.tape != 0));
        EXPECT_EQ(record_buf.bigsize, 2048);
        EXPECT_EQ(record_buf.buffer_alloc_size, 2048);
        EXPECT_EQ(record_buf.save_area != nullptr, r.doubled);
        if (r.doubled) {
            EXPECT_EQ(record_buf.bigbuff, record_buf.save_area + 2048);
        }
        EXPECT_EQ(record_buf.bigptr, record_buf.bigbuff);
        for (int i = 0; i < 2048; i++)
            ASSERT_EQ(record_buf.bigbuff[i], 0);
        for (int i = 0; i < BUFFER_GUARD_SIZE; i++)
            EXPECT_EQ((unsigned char)record_buf.bigbuff[2048 + i], BUFFER_GUARD_BYTE);
        EXPECT_EQ(archive_stats.nblocks, 4);
        EXPECT_EQ(archive_stats.blocksize, 2048);
        EXPECT_EQ(archive_stats.volno, 1);
        EXPECT_EQ(archive_stats.swapped, -1);
        EXPECT_EQ(archive_stats.blocks + archive_stats.parts + archive_stats.total_blocks, 0);
        EXPECT_EQ(own_pid, (int)getpid());
        EXPECT_EQ(stats_ptr, &archive_stats);
    }
}

TEST(BufferAlloc, SizesThatCannotBeAllocatedEndTheProgram)
{
    // After a creation in batches earlier in the process: the end it left
    // for a fatal error finds no batches in the buffer released since.
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    init_archive_buffer(20);
    allow_write_batches();
    for (int nblocks : {INT_MAX, 0, -3}) {
        EXPECT_EXIT(
            {
                opt_create = 1;
                opt_multi_volume = 1;
                init_archive_buffer(nblocks);
            },
            testing::ExitedWithCode(ENOMEM), "Cannot allocate memory for buffer\\.\n")
            << nblocks;
    }
}

// The first record read decides the record size.
TEST(BufferRead, FirstRecordRule)
{
    struct row {
        int file_blocks;
        int64_t first_read, record_size, blocks, parts;
        const char *message;
    } rows[] = {
        {3, 1536, 1536, 1, 0, "Blocksize = 3 records.\n"},
        {20, 10240, 10240, 1, 0, ""},
        {25, 10240, 10240, 1, 0, ""},
        {1, 512, 512, 1, 0, "Blocksize = 1 records.\n"},
    };
    for (const row &r : rows) {
        buffer_env env;
        env.open_file(data_blocks(r.file_blocks));
        init_archive_buffer(20);
        testing::internal::CaptureStderr();
        refill_read_buffer();
        std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(r.file_blocks);
        EXPECT_EQ(record_buf.bigcnt, r.first_read);
        EXPECT_EQ(record_buf.bigsize, r.record_size);
        EXPECT_EQ(archive_stats.blocksize, r.record_size);
        EXPECT_EQ(archive_stats.blocks, r.blocks);
        EXPECT_EQ(archive_stats.parts, r.parts);
        EXPECT_EQ(archive_stats.lastsize, r.first_read);
        EXPECT_EQ(archive_stats.reading, 1);
        if (*r.message == '\0')
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST(BufferRead, BadFirstRecordsEndTheProgram)
{
    struct row {
        size_t size;
        const char *message;
    } rows[] = {
        {1000, "Invalid blocksize 1000 bytes\\.\n"},
        {300, "Error reading '.*a\\.tar' size \\(300\\) too small\\.\n"},
        {700, "Invalid blocksize 700 bytes\\.\n"},
    };
    for (const row &r : rows) {
        EXPECT_EXIT(
            {
                buffer_env env;
                env.open_file(std::string(r.size, 'x'));
                init_archive_buffer(20);
                refill_read_buffer();
            },
            testing::ExitedWithCode(255), r.message);
    }
}

TEST(BufferRead, LaterShortReadKeepsTheRecordSize)
{
    buffer_env env;
    env.open_file(data_blocks(23));
    init_archive_buffer(20);
    refill_read_buffer();
    note_detected_format(0, HT_USTAR);
    EXPECT_EQ(archive_stats.swapped, 0);
    EXPECT_EQ(archive_stats.hdrtype, HT_USTAR);
    advance_read_position(record_buf.bigcnt);
    testing::internal::CaptureStderr();
    refill_read_buffer();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(record_buf.bigcnt, 1536);
    EXPECT_EQ(record_buf.bigsize, 10240);
    EXPECT_EQ(archive_stats.blocks, 1);
    EXPECT_EQ(archive_stats.parts, 1536);
    // At the end the buffer reports no data, and stays so.
    advance_read_position(record_buf.bigcnt);
    EXPECT_EQ(wait_read_data(), 0);
    EXPECT_EQ(wait_read_data(), 0);
    char block[BLOCK_SIZE];
    EXPECT_EQ(peek_archive_block(block, BLOCK_SIZE), -1);
    EXPECT_EQ(read_archive_bytes(block, BLOCK_SIZE), -1);
}

// Before any header is recognised (a damaged start), a later short record is
// counted as a partial record; it does not re-size the records already read.
TEST(BufferRead, OnlyTheFirstRecordSetsTheRecordSize)
{
    buffer_env env;
    env.open_file(data_blocks(6));
    init_archive_buffer(4);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(first_byte_of_next_block(), (char)('a' + i));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(record_buf.bigsize, 2048);
    EXPECT_EQ(archive_stats.blocksize, 2048);
    EXPECT_EQ(archive_stats.blocks, 1);
    EXPECT_EQ(archive_stats.parts, 1024);
    EXPECT_EQ(tblocks(), 5);
}

// A pipe delivers what has been written so far; full records are gathered
// only when asked to. The pipe is a FIFO whose reads the test watches: with
// full records the rest of the record follows only once the first read has
// taken the first block, so that a second read must gather it.
TEST(BufferRead, PipeWithAndWithoutFullRecords)
{
    for (int full : {0, 1}) {
        buffer_env env;
        std::string fifo = env.dir / "fifo";
        harness::make_fifo(fifo, 0600);
        int reads = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(reads, fifo.c_str(), IN_ACCESS), 0);
        int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // no writer yet
        int out = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        fcntl(in, F_SETFL, 0);
        archive_stream = fdopen(in, "rb");
        opt_read_full_records = full;
        init_archive_buffer(20);
        std::string data = data_blocks(20);
        ASSERT_EQ(write(out, data.data(), 512), 512);
        auto write_rest = [&] {
            ssize_t w = write(out, data.data() + 512, data.size() - 512);
            (void)w;
            close(out);
        };
        // Without full records the rest is written only after the read.
        std::thread writer;
        if (full)
            writer = std::thread([&] {
                alignas(struct inotify_event) char events[256];
                if (read(reads, events, sizeof events) > 0)  // the first block was read
                    write_rest();
            });
        testing::internal::CaptureStderr();
        refill_read_buffer();
        std::string err = testing::internal::GetCapturedStderr();
        if (full)
            writer.join();
        else
            write_rest();
        close(reads);
        SCOPED_TRACE(full);
        if (full) {
            EXPECT_EQ(record_buf.bigcnt, 10240);
            EXPECT_EQ(record_buf.bigsize, 10240);
            EXPECT_EQ(err, "");
            EXPECT_EQ(memcmp(record_buf.bigbuff, data.data(), 10240), 0);
        } else {
            EXPECT_EQ(record_buf.bigcnt, 512);
            EXPECT_EQ(record_buf.bigsize, 512);
            EXPECT_NE(err.find("Blocksize = 1 records.\n"), std::string::npos);
        }
    }
}

TEST(BufferRead, SwappedRecordsAfterTheFirst)
{
    buffer_env env;
    std::string data = data_blocks(2);
    std::string second = "abcdefgh" + std::string(BLOCK_SIZE - 8, 'z');
    env.open_file(data.substr(0, BLOCK_SIZE) + second);
    init_archive_buffer(1);
    refill_read_buffer();
    note_detected_format(1, -HT_USTAR);
    EXPECT_EQ(first_byte_of_next_block(), 'a');
    char block[BLOCK_SIZE];
    ASSERT_EQ(read_archive_bytes(block, BLOCK_SIZE), BLOCK_SIZE);
    EXPECT_EQ(std::string(block, 8), "badcfehg");
}

// Pieces span records; peeking copies at most one block and consumes nothing.
TEST(BufferRead, PiecesAcrossRecordsAndPeeking)
{
    buffer_env env;
    env.open_file(data_blocks(3));
    init_archive_buffer(1);
    char piece[1200];
    ASSERT_EQ(peek_archive_block(piece, 1200), BLOCK_SIZE);
    EXPECT_EQ(piece[0], 'a');
    EXPECT_EQ(record_buf.bigcnt, BLOCK_SIZE);
    ASSERT_EQ(peek_archive_block(piece, 100), 100);
    ASSERT_EQ(read_archive_bytes(piece, 700), 700);
    EXPECT_EQ(piece[511], 'a');
    EXPECT_EQ(piece[512], 'b');
    EXPECT_EQ(piece[699], 'b');
    EXPECT_EQ(record_buf.bigcnt, 1024 - 700);
    // Only what is left comes back when the archive ends inside the piece.
    EXPECT_EQ(read_archive_bytes(piece, 1200), 1024 - 700 + 512);
    EXPECT_EQ(piece[0], 'b');
    EXPECT_EQ(piece[323], 'b');
    EXPECT_EQ(piece[324], 'c');
    EXPECT_EQ(read_archive_bytes(piece, 10), -1);
}

// Read positions name the block just consumed, also after the record shrank.
TEST(BufferRead, PositionsCountBlocks)
{
    struct row {
        int nblocks, file_blocks, consumed;
        int64_t position;
    } rows[] = {
        {20, 25, 1, 0}, {20, 25, 2, 1}, {20, 25, 20, 19}, {20, 25, 21, 20}, {20, 25, 25, 24},
        {20, 6, 1, 0},  {20, 6, 4, 3},  {20, 6, 6, 5},    {4, 9, 9, 8},
    };
    for (const row &r : rows) {
        buffer_env env;
        env.open_file(data_blocks(r.file_blocks));
        testing::internal::CaptureStderr();
        init_archive_buffer(r.nblocks);
        refill_read_buffer();
        note_detected_format(0, HT_USTAR);
        for (int i = 0; i < r.consumed; i++)
            ASSERT_EQ(first_byte_of_next_block(), (char)('a' + i % 26));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(tblocks(), r.position) << r.nblocks << " " << r.file_blocks << " " << r.consumed;
        EXPECT_EQ(record_buf.last_tblocks, r.position);
    }
}

// A plain archive file is read several records per call: every block, position
// and counter is what reading it record by record gives, a short last record
// and a swapped archive included.
TEST(BufferRead, PlainFilesReadAheadAsRecordByRecord)
{
    struct row {
        int nblocks, file_blocks, swapped;
    } rows[] = {{20, 400, 0}, {4, 50, 0}, {20, 7 * 20 * 8 + 3, 1}, {128, 300, 0}, {1, 300, 0}};
    for (const row &r : rows) {
        struct seen {
            std::string blocks;
            std::vector<int64_t> numbers;
        } ways[2];
        for (int ahead : {0, 1}) {
            buffer_env env;
            env.open_file(data_blocks(r.file_blocks));
            note_archive_identity(archive_stream);
            archive_identity.valid = ahead;
            init_archive_buffer(r.nblocks);
            refill_read_buffer();
            note_detected_format(r.swapped, r.swapped ? -HT_USTAR : HT_USTAR);
            seen &w = ways[ahead];
            char block[BLOCK_SIZE];
            while (read_archive_bytes(block, BLOCK_SIZE) == BLOCK_SIZE) {
                w.blocks.append(block, 2);
                w.numbers.insert(w.numbers.end(), {tblocks(), archive_stats.blocks, archive_stats.parts,
                                                   archive_stats.lastsize});
            }
            archive_identity.valid = 0;
        }
        SCOPED_TRACE(std::to_string(r.nblocks) + " " + std::to_string(r.file_blocks));
        EXPECT_EQ(ways[1].blocks.size(), 2u * r.file_blocks);
        EXPECT_EQ(ways[1].blocks, ways[0].blocks);
        EXPECT_EQ(ways[1].numbers, ways[0].numbers);
    }
}

// Data consumed at once may take the records read ahead together; each is
// counted as it is taken, and nothing beyond the asked span is taken.
TEST(BufferRead, SpansOfRecordsReadAhead)
{
    buffer_env env;
    env.open_file(data_blocks(20 * 10 + 4));
    note_archive_identity(archive_stream);
    init_archive_buffer(20);
    refill_read_buffer();
    note_detected_format(0, HT_USTAR);
    advance_read_position(BLOCK_SIZE);
    // The first record was read alone; the next ones come several per call.
    EXPECT_EQ(extend_read_span(3 * 10240), 10240 - BLOCK_SIZE);
    advance_read_position(record_buf.bigcnt);
    ASSERT_EQ(wait_read_data(), 10240);
    EXPECT_GT(lseek(fileno(archive_stream), 0, SEEK_CUR), 2 * 10240);
    EXPECT_EQ(archive_stats.blocks, 2);
    advance_read_position(BLOCK_SIZE);
    EXPECT_EQ(extend_read_span(2 * 10240), 3 * 10240 - BLOCK_SIZE);
    EXPECT_EQ(archive_stats.blocks, 4);
    EXPECT_EQ(record_buf.bigptr[0], (char)('a' + 21 % 26));
    EXPECT_EQ(record_buf.bigptr[2 * 10240], (char)('a' + 61 % 26));
    advance_read_position(record_buf.bigcnt);
    EXPECT_EQ(tblocks(), 79);
    // Reading goes on where the span ended, to the short last record.
    int blocks = 80;
    char block[BLOCK_SIZE];
    while (read_archive_bytes(block, BLOCK_SIZE) == BLOCK_SIZE)
        EXPECT_EQ(block[0], (char)('a' + blocks++ % 26));
    EXPECT_EQ(blocks, 204);
    EXPECT_EQ(archive_stats.blocks, 10);
    EXPECT_EQ(archive_stats.parts, 4 * BLOCK_SIZE);
    archive_identity.valid = 0;
}

TEST(BufferWrite, ArchiveEndFillsOneRecord)
{
    for (int nopad : {0, 1}) {
        buffer_env env;
        env.open_file("");
        opt_create = 1, opt_no_pad_record = nopad;
        setprops(HT_USTAR);
        init_archive_buffer(20);
        EXPECT_EQ(tblocks(), 0);
        std::string header = data_blocks(1);
        char *place = put_archive_block(header.data());
        EXPECT_EQ(place, record_buf.bigbuff);
        EXPECT_EQ(tblocks(), 1);
        write_archive_end();
        std::string file = harness::read_file(env.path);
        SCOPED_TRACE(nopad);
        if (nopad) {
            EXPECT_EQ(file, header + zeros(2));
            EXPECT_EQ(archive_stats.blocks, 0);
            EXPECT_EQ(archive_stats.parts, 1536);
        } else {
            EXPECT_EQ(file, header + zeros(19));
            EXPECT_EQ(archive_stats.blocks, 1);
            EXPECT_EQ(archive_stats.parts, 0);
        }
        EXPECT_EQ(record_buf.bigcnt, 0);
        EXPECT_EQ(archive_stats.reading, 0);
    }
}

TEST(BufferWrite, FullRecordsGoOutAsTheyFill)
{
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    setprops(HT_USTAR);
    init_archive_buffer(2);
    std::string data = data_blocks(5);
    for (int i = 0; i < 5; i++)
        put_archive_block(data.data() + i * BLOCK_SIZE);
    EXPECT_EQ(archive_stats.blocks, 2);
    EXPECT_EQ(harness::read_file(env.path), data.substr(0, 4 * BLOCK_SIZE));
    EXPECT_EQ(tblocks(), 5);
    write_archive_end();
    EXPECT_EQ(harness::read_file(env.path), data + zeros(3));
    EXPECT_EQ(archive_stats.blocks, 4);
    EXPECT_EQ(tblocks(), 8);
}

// Several records per write call: the same archive bytes, counters and
// positions as record by record, whatever the pieces and the padding; the
// records go out only when the batch is full or flushed.
TEST(BufferWrite, BatchesWriteWhatRecordsWould)
{
    struct row {
        int nblocks, blocks, nopad;
        int64_t piece;
    } rows[] = {
        {20, 500, 0, 512}, {20, 7, 0, 1536}, {4, 130, 1, 700}, {20, 121, 1, 8000}, {256, 300, 0, 512}};
    for (const row &r : rows) {
        std::string files[2];
        std::vector<int64_t> numbers[2];
        for (int batches : {0, 1}) {
            buffer_env env;
            env.open_file("");
            opt_create = 1;
            opt_no_pad_record = r.nopad;
            setprops(HT_USTAR);
            init_archive_buffer(r.nblocks);
            if (batches)
                allow_write_batches();
            std::string data = data_blocks(r.blocks);
            for (size_t at = 0; at < data.size(); at += (size_t)r.piece) {
                size_t n = std::min((size_t)r.piece, data.size() - at);
                put_archive_bytes(data.data() + at, (int64_t)n);
                numbers[batches].push_back(tblocks());
            }
            write_archive_end();
            numbers[batches].insert(numbers[batches].end(),
                                    {archive_stats.blocks, archive_stats.parts, tblocks()});
            files[batches] = harness::read_file(env.path);
        }
        SCOPED_TRACE(std::to_string(r.nblocks) + " " + std::to_string(r.blocks));
        EXPECT_EQ(files[1].size(), files[0].size());
        EXPECT_TRUE(files[1] == files[0]);
        EXPECT_EQ(numbers[1], numbers[0]);
    }
}

TEST(BufferWrite, BatchesGoOutWhenFullAndWholeRecordsAtAnEarlyEnd)
{
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    setprops(HT_USTAR);
    init_archive_buffer(20);
    allow_write_batches();
    std::string data = data_blocks(20 * 6 + 2);
    put_archive_bytes(data.data(), 20 * 5 * BLOCK_SIZE);
    EXPECT_EQ(harness::read_file(env.path), "");
    EXPECT_EQ(archive_stats.blocks, 0);
    put_archive_bytes(data.data() + 20 * 5 * BLOCK_SIZE, 20 * BLOCK_SIZE + 2 * BLOCK_SIZE);
    EXPECT_EQ(harness::read_file(env.path), data.substr(0, 20 * 6 * BLOCK_SIZE));
    EXPECT_EQ(archive_stats.blocks, 6);
    // A run that ends early leaves the whole records it composed, as a record
    // by record writer would have.
    EXPECT_EXIT(
        {
            put_archive_bytes(data.data(), 20 * 2 * BLOCK_SIZE + 100);
            fatal_code(-1, "stop\n");
        },
        testing::ExitedWithCode(255), "stop");
    std::string after = harness::read_file(env.path);
    EXPECT_EQ(after.size(), (size_t)20 * 8 * BLOCK_SIZE);
    EXPECT_TRUE(
        after.compare(20 * 6 * BLOCK_SIZE, 2 * BLOCK_SIZE, data, 20 * 6 * BLOCK_SIZE, 2 * BLOCK_SIZE) == 0);
}

TEST(BufferWrite, PaddingAndReservedSpace)
{
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    init_archive_buffer(4);
    char *room = reserve_write_space(700);
    ASSERT_EQ(room, record_buf.bigbuff);
    memset(room, 'h', 700);
    commit_write_space(700);
    pad_archive_record(BLOCK_SIZE);
    EXPECT_EQ(record_buf.bigcnt, 1024);
    EXPECT_EQ(record_buf.bigbuff[699], 'h');
    EXPECT_EQ(record_buf.bigbuff[700], 0);
    pad_archive_record(BLOCK_SIZE);  // already a multiple: nothing
    EXPECT_EQ(record_buf.bigcnt, 1024);
    EXPECT_EQ(reserve_write_space(1024), record_buf.bigbuff + 1024);
    EXPECT_EQ(reserve_write_space(1025), nullptr);
    pad_archive_record(0);
    EXPECT_EQ(record_buf.bigcnt, 2048);
    flush_archive_buffer();
    std::string file = harness::read_file(env.path);
    EXPECT_EQ(file, std::string(700, 'h') + std::string(2048 - 700, '\0'));
}

// A file-size limit stops the write part-way: the whole blocks written stay,
// the part of a block is taken back, and the failure ends the run with EFBIG
// instead of the signal killing it.
TEST(BufferWrite, FileSizeLimitIsAWriteError)
{
    buffer_env env;
    env.open_file("");
    EXPECT_EXIT(
        {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 3000;
            setrlimit(RLIMIT_FSIZE, &limit);
            opt_create = 1;
            init_archive_buffer(20);
            memset(reserve_write_space(10240), 'q', 10240);
            commit_write_space(10240);
            write_archive_record(record_buf.bigcnt);
            if (archive_stats.parts != 2560 || archive_stats.blocks != 0 || record_buf.bigcnt != 10240 - 2560)
                _exit(99);
            flush_archive_buffer();
            _exit(98);
        },
        testing::ExitedWithCode(EFBIG), "Error writing '.*a\\.tar'\\.\n");
    std::string file = harness::read_file(env.path);
    EXPECT_EQ(file, std::string(2560, 'q'));
}

TEST(BufferWrite, NullArchiveCountsWithoutWriting)
{
    buffer_env env;
    opt_create = 1, opt_nullout = 1;
    setprops(HT_USTAR);
    init_archive_buffer(20);
    std::string data = data_blocks(30);
    for (int i = 0; i < 30; i++)
        put_archive_block(data.data() + i * BLOCK_SIZE);
    write_archive_end();
    EXPECT_EQ(archive_stats.blocks, 2);
    EXPECT_EQ(archive_stats.parts, 0);
    EXPECT_EQ(mtioctl(MTNOP, 0), 0);
    EXPECT_EQ(archive_seek(-10, SEEK_CUR), 0);
}

TEST(BufferWrite, StatisticsOfOneRecord)
{
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    setprops(HT_USTAR);
    init_archive_buffer(20);
    put_zero_block();
    write_archive_end();
    testing::internal::CaptureStderr();
    print_statistics();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("overwritten"), std::string::npos);
}

namespace {

// Reads blocks the way the header reader does until the end blocks: the
// first zero block is remembered, the second consumed.
void scan_to_end_blocks()
{
    char block[BLOCK_SIZE];
    note_detected_format(0, HT_USTAR);
    for (;;) {
        if (read_archive_bytes(block, BLOCK_SIZE) != BLOCK_SIZE)
            return;
        if (block[0] == '\0') {
            remember_eof_block();
            read_archive_bytes(block, BLOCK_SIZE);
            return;
        }
    }
}

}  // namespace

// Appending starts at the first end block, wherever it lies in its record.
TEST(BufferAppend, NewMembersReplaceTheFirstEndBlock)
{
    struct row {
        const char *what;
        int nblocks, data, end_blocks, padding;
    } rows[] = {
        {"end blocks inside a record", 4, 2, 2, 0},
        {"end blocks with record padding", 4, 1, 2, 1},
        {"first end block closes its record", 4, 3, 2, 3},
        {"end blocks start a record", 2, 4, 2, 0},
        {"several records before", 2, 7, 2, 1},
        {"no end blocks at all", 4, 6, 0, 0},
        {"empty archive file", 4, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        buffer_env env;
        env.open_file(data_blocks(r.data) + zeros(r.end_blocks + r.padding));
        opt_create = opt_append = 1;
        setprops(HT_USTAR);
        testing::internal::CaptureStderr();
        init_archive_buffer(r.nblocks);
        refill_read_buffer();
        scan_to_end_blocks();
        rewind_to_eof_block();
        EXPECT_EQ(archive_stats.reading, 0);
        backspace_archive();
        EXPECT_EQ(tblocks(), r.data);
        std::string added = data_blocks(3, 10);
        for (int i = 0; i < 3; i++)
            put_archive_block(added.data() + i * BLOCK_SIZE);
        write_archive_end();
        testing::internal::GetCapturedStderr();
        std::string file = harness::read_file(env.path);
        std::string expected = data_blocks(r.data) + added + zeros(2);
        ASSERT_GE(file.size(), expected.size());
        EXPECT_EQ(file.substr(0, expected.size()), expected);
        EXPECT_EQ(file.find_first_not_of('\0', expected.size()), std::string::npos);
        EXPECT_EQ(file.size() % (BLOCK_SIZE * record_buf.bigsize / BLOCK_SIZE), 0u);
    }
}

TEST(BufferAppend, DebugLinesNameThePositions)
{
    buffer_env env;
    env.open_file(data_blocks(2) + zeros(2));
    opt_create = opt_append = 1;
    init_archive_buffer(4);
    refill_read_buffer();
    testing::internal::CaptureStderr();
    opt_debug = 1;
    scan_to_end_blocks();
    rewind_to_eof_block();
    backspace_archive();
    opt_debug = 0;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Blocks: 2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("filepos: 2048 seeking to: 0 bigsize: 2048\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Is a file: lseek()\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Error sending mtioctl("), std::string::npos) << err;
}

TEST(BufferAppend, BackspaceOnAPipeFails)
{
    EXPECT_EXIT(
        {
            buffer_env env;
            int fds[2];
            if (pipe(fds) != 0)
                _exit(97);
            std::string data = data_blocks(1) + zeros(3);
            if (write(fds[1], data.data(), data.size()) != (ssize_t)data.size())
                _exit(96);
            close(fds[1]);
            archive_stream = fdopen(fds[0], "rb");
            opt_create = opt_append = 1;
            init_archive_buffer(4);
            refill_read_buffer();
            scan_to_end_blocks();
            rewind_to_eof_block();
            backspace_archive();
        },
        testing::ExitedWithCode(ESPIPE), "Cannot backspace medium\\.\n");
}

// A mark set before a header is read stays good when reading that header
// crosses into the next record (a cpio trailer split by a record end): the
// part of the old record in front of the mark is written again.
TEST(BufferAppend, MarkBeforeAHeaderThatCrossesARecord)
{
    struct row {
        const char *what;
        int before, after;  // bytes read before the mark, and after it
    } rows[] = {
        {"header inside one record", 1100, 200},  {"header split by the record end", 1636, 600},
        {"mark at a record end", 2048, 300},      {"mark at the start", 0, 700},
        {"nothing read after the mark", 1500, 0},
    };
    std::string old_data;
    for (int i = 0; i < 6 * BLOCK_SIZE; i++)
        old_data += (char)(1 + i % 253);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        buffer_env env;
        env.open_file(old_data);
        opt_create = opt_append = 1;
        setprops(HT_ASC);
        init_archive_buffer(2);
        note_detected_format(0, HT_ASC);
        std::vector<char> piece(4096);
        if (r.before > 0) {
            ASSERT_EQ(read_archive_bytes(piece.data(), r.before), r.before);
        }
        mark_append_here();
        if (r.after > 0) {
            ASSERT_EQ(read_archive_bytes(piece.data(), r.after), r.after);
        }
        rewind_to_eof_block();
        backspace_archive();
        std::string added(100, 'N');
        put_archive_bytes(added.data(), (int64_t)added.size());
        pad_archive_record(0);
        flush_archive_buffer();
        std::string file = harness::read_file(env.path);
        std::string expected = old_data.substr(0, (size_t)r.before) + added;
        ASSERT_GE(file.size(), expected.size());
        EXPECT_EQ(file.substr(0, expected.size()), expected);
        size_t record_end = ((size_t)r.before / 1024 + 1) * 1024;
        EXPECT_EQ(file.find_first_not_of('\0', expected.size()),
                  record_end < old_data.size() ? record_end : std::string::npos);
    }
}

// Appending to a byte-swapped archive keeps the whole archive swapped: the
// record rewritten in front of the new members and the new members alike.
TEST(BufferAppend, SwappedArchiveStaysSwapped)
{
    auto pattern = [](int blocks, int seed) {
        std::string s;
        for (int i = 0; i < blocks * BLOCK_SIZE; i++)
            s += (char)(1 + (i * 7 + seed) % 251);
        return s;
    };
    auto swapped = [](std::string s) {
        for (size_t i = 0; i + 1 < s.size(); i += 2)
            std::swap(s[i], s[i + 1]);
        return s;
    };
    buffer_env env;
    std::string old_data = pattern(3, 1);
    env.open_file(swapped(old_data + zeros(5)));
    opt_create = opt_append = 1;
    setprops(HT_USTAR);
    init_archive_buffer(4);
    refill_read_buffer();
    // Header reading swaps the first record when it finds the order.
    swap_byte_pairs(record_buf.bigbuff, record_buf.bigcnt);
    note_detected_format(1, -HT_USTAR);
    char block[BLOCK_SIZE];
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(read_archive_bytes(block, BLOCK_SIZE), BLOCK_SIZE);
    ASSERT_EQ(read_archive_bytes(block, BLOCK_SIZE), BLOCK_SIZE);
    remember_eof_block();
    ASSERT_EQ(read_archive_bytes(block, BLOCK_SIZE), BLOCK_SIZE);
    rewind_to_eof_block();
    backspace_archive();
    std::string added = pattern(2, 5);
    put_archive_block(added.data());
    put_archive_block(added.data() + BLOCK_SIZE);
    write_archive_end();
    EXPECT_EQ(harness::read_file(env.path), swapped(old_data + added + zeros(3)));
    // Bytes written straight to the medium are turned round in a copy: those
    // given are only read, here from a read-only page.
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    memcpy(page, added.data(), added.size());
    ASSERT_EQ(mprotect(page, 4096, PROT_READ), 0);
    EXPECT_EQ(raw_archive_write(static_cast<const char *>(page), (int64_t)added.size()),
              (int64_t)added.size());
    munmap(page, 4096);
    EXPECT_EQ(harness::read_file(env.path), swapped(old_data + added + zeros(3) + added));
}

// On a multivolume archive a record cut by the end of the medium is taken
// back whole, so that it goes to the next volume in one piece.
TEST(BufferWrite, EndOfMediumOnAMultivolumeArchive)
{
    buffer_env env;
    env.open_file("");
    EXPECT_EXIT(
        {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 3000;
            setrlimit(RLIMIT_FSIZE, &limit);
            opt_create = 1;
            opt_multi_volume = 1;
            init_archive_buffer(2);
            memset(record_buf.bigbuff, 'm', 1024);
            int64_t results[3];
            for (int64_t &r : results)
                r = raw_archive_write(record_buf.bigbuff, 1024);
            struct stat st;
            fstat(archive_descriptor(), &st);
            bool ok = results[0] == 1024 && results[1] == 1024 && results[2] == -2 && st.st_size == 2048 &&
                      archive_stats.blocks == 2 && archive_stats.parts == 0;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The headers of a new output volume go into a side record in front of the
// record held back: as much of that record as fits follows them, and the
// record is given back as it was, with the stream count.
TEST(BufferVolumes, SideRecordGoesOutBeforeTheHeldBackRecord)
{
    buffer_env env;
    env.open_file("");
    opt_create = 1;
    opt_multi_volume = 1;
    init_archive_buffer(2);
    std::string held = data_blocks(2, 3);
    memcpy(reserve_write_space(1024), held.data(), 1024);
    commit_write_space(1024);
    char *record = record_buf.bigbuff;
    EXPECT_FALSE(begin_side_record(record, 1536));  // more than a record
    ASSERT_TRUE(begin_side_record(record, 1024));
    EXPECT_EQ(write_side_record(), 0);  // no headers were put: nothing goes out
    std::string header = data_blocks(1, 7);
    put_archive_block(header.data());
    EXPECT_EQ(write_side_record(), 512);
    end_side_record(record);
    EXPECT_EQ(record_buf.bigbuff, record);
    EXPECT_EQ(record_buf.bigcnt, 1024);
    EXPECT_EQ(std::string(record, 1024), held);
    EXPECT_EQ(record_buf.stream_written, 0);
    EXPECT_EQ(harness::read_file(env.path), header + held.substr(0, 512));
    // A medium that ends first takes nothing; the side record is empty again.
    EXPECT_EXIT(
        {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 1536;
            setrlimit(RLIMIT_FSIZE, &limit);
            begin_side_record(record, 1024);
            put_archive_block(header.data());
            bool ok = write_side_record() == -1 && record_buf.bigcnt == 0 &&
                      record_buf.bigbuff == record_buf.save_area + 1024;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Without a second record area nothing can be held back.
    opt_multi_volume = 0;
    init_archive_buffer(2);
    EXPECT_FALSE(begin_side_record(record_buf.bigbuff, 512));
}

namespace {
int64_t volume_start_wanted;
int64_t wanted_bytes(const char *, int64_t) { return volume_start_wanted; }
}  // namespace

// The start of a new input volume is gathered across records until it holds
// what its volume headers need (or the volume ends); stepping over them
// leaves the cursor after them, in the gathered bytes or in the records that
// follow, and moves the member's data start past them.
TEST(BufferVolumes, VolumeStartGatheredAndSteppedOver)
{
    struct row {
        int need, skip;  // in blocks
        int have;
        char next;  // first byte of the block after them, 0: none left
    } rows[] = {
        {1, 1, 1, 'b'}, {3, 1, 3, 'b'}, {3, 3, 3, 'd'}, {2, 3, 2, 'd'}, {9, 4, 4, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.need * 10 + r.skip);
        buffer_env env;
        env.open_file(data_blocks(4));
        opt_multi_volume = 1;
        init_archive_buffer(1);
        refill_read_buffer();
        volume_start_wanted = (int64_t)r.need * BLOCK_SIZE;
        int64_t have = 0;
        const char *view = gather_volume_start(wanted_bytes, &have);
        ASSERT_EQ(have, r.have * BLOCK_SIZE);
        EXPECT_EQ(std::string(view, (size_t)have), data_blocks(r.have));
        int64_t start = record_buf.read_member_start;
        step_over_volume_headers(view, have, r.skip);
        EXPECT_EQ(record_buf.read_member_start, start + r.skip * BLOCK_SIZE);
        if (r.next == 0)
            EXPECT_EQ(record_buf.bigcnt, 0);
        else
            EXPECT_EQ(first_byte_of_next_block(), r.next);
    }
}
