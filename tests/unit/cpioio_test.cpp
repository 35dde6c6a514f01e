// cpio members written through the record buffer: names, link targets and
// alignment byte by byte, the crc byte sum, and whole archives that the peers
// cpio and bsdtar read back (byte-exact against them where the layout is fixed).
#include "engine/io/cpioio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format/cpiohdr.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/tohdr.h"
#include "engine/ops/lhash.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

namespace {

// An output archive of type t in a temporary directory, written with records
// of nblocks; unless in_place, the working directory is that directory while
// it lives.
struct writer_env {
    // Copy of the global format properties taken before setprops changes them; the destructor puts
    // it back so later tests see the properties they started with.
    format_properties props = active_properties;
    char old_cwd[PATH_MAX];
    harness::temp_dir dir;
    // Members are built in declaration order, so dir exists before this path is formed from it;
    // moving path above dir would join onto an unbuilt directory.
    std::string path = dir / "out.cpio";

    writer_env(header_type t, int nblocks, bool pad_record = true, bool in_place = false)
    {
        // Saved before any chdir so the destructor can return here even when in_place left the
        // directory unchanged.
        EXPECT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        if (!in_place) {
            EXPECT_EQ(chdir(dir.path.c_str()), 0);
        }
        // The writer works from globals: header type, its properties, create mode and record
        // padding all have to be set before the buffer is set up below.
        hdrtype = t;
        setprops(t);
        opt_create = 1;
        // pad_record false asks for no padding to a whole record, so a one-block archive stays at
        // 512 bytes as the alignment rows expect.
        opt_no_pad_record = !pad_record;
        archive_stream = fopen(path.c_str(), "wb");
        EXPECT_NE(archive_stream, nullptr);
        // The record buffer is set up only after archive_stream is open, so its records have a
        // stream to go to.
        init_archive_buffer(nblocks);
    }
    ~writer_env()
    {
        // A writer that never reached finish still closes its stream; finish nulls the pointer so
        // the stream is never closed twice.
        if (archive_stream != nullptr)
            fclose(archive_stream);
        archive_stream = nullptr;
        release_archive_buffer();
        EXPECT_EQ(chdir(old_cwd), 0);
        active_properties = props;
    }
    // Ends the archive and gives its bytes.
    std::string finish()
    {
        // The end of the archive goes through the record buffer before the stream is closed, so
        // the trailer and padding are in the file that read_file then reads.
        write_archive_end();
        fclose(archive_stream);
        archive_stream = nullptr;
        return harness::read_file(path);
    }
};

// One member as the writing road hands it over: header (in the record when
// there is room and in_record is set), name, link target, then the data
// with its alignment.
void write_member(file_info &info, bool in_record)
{
    // Fallback block on the stack, used when the header is not placed in the record or the record
    // has no room.
    tar_header_block own{};
    tar_header_block *block = &own;
    // Cleared first so a file_info that was placed in the record before is not taken as placed
    // again.
    info.f_flags &= ~FI_HEADER_IN_BUFFER;
    if (in_record) {
        // A null result means the record had no room for a header of this type; the member is then
        // written from own.
        char *place = reserve_write_space(active_properties.pr_header_size);
        if (place != nullptr) {
            block = (tar_header_block *)place;
            info.f_flags |= FI_HEADER_IN_BUFFER;
        }
    }
    // ASSERT in a void function returns at once, so nothing of a member whose header could not be
    // filled is written.
    ASSERT_TRUE(fill_header_from_info(&info, block)) << info.f_name;
    // Writes the header with the name and any link target after it; only a regular file's data and
    // padding are added below.
    write_cpio_member_header(block, &info);
    if (info.f_filetype == FTYPE_FILE && info.f_rsize > 0) {
        // The file is read again and cut or zero-extended to f_rsize, so a file that grew or
        // shrank since stat still gives exactly the announced size.
        std::string data = harness::read_file(info.f_name);
        data.resize((size_t)info.f_rsize);
        put_archive_bytes(data.data(), info.f_rsize);
        // Zeros up to the next multiple of the alignment: with a mask of 3 and 5 data bytes, (-5)
        // & 3 = 3 pad bytes end the data at 8.
        std::string pad((size_t)((-info.f_rsize) & active_properties.pr_align_mask), '\0');
        put_archive_bytes(pad.data(), (int64_t)pad.size());
    }
}

// A member of the file at name (relative to the working directory).
struct member_source {
    std::string name;
    // Zeroed and one size larger than what readlink may fill, so the target read below always ends
    // in a NUL.
    char lname[NAME_BUFFER_BYTES] = {};
    file_info info{};
    explicit member_source(const std::string &n) : name(n)
    {
        EXPECT_TRUE(stat_to_info(name.c_str(), &info)) << name;
        // f_name points into name, so the file_info is only usable while this member_source lives.
        info.f_name = const_cast<char *>(name.c_str());
        info.f_namelen = (uint32_t)name.size();
        info.f_lname = lname;
        if (info.f_filetype == FTYPE_SYMLINK) {
            // readlink gives no NUL and -1 on failure; a failure or empty result leaves the length
            // at 0 and the zeroed buffer empty.
            ssize_t n = readlink(name.c_str(), lname, MAX_NAME_BYTES);
            info.f_lnamelen = n > 0 ? (uint32_t)n : 0;
        }
    }
};

// Works in dir until the end of the scope, whatever assertion ends it.
struct inside_dir {
    char old_cwd[PATH_MAX];
    explicit inside_dir(const std::string &dir)
    {
        EXPECT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The directory is restored by the destructor, so an ASSERT that leaves the test early still
    // returns to the old working directory.
    ~inside_dir() { EXPECT_EQ(chdir(old_cwd), 0); }
};

std::string bytes_after_header(const std::string &archive, int header, size_t n)
{
    return archive.substr((size_t)header, n);
}

TEST(CpioWrite, NamesLinkTargetsAndAlignment)
{
    struct row {
        header_type type;
        std::string name, target;
        // newc (asc and crc) header 110 bytes: "abcd" plus NUL is 115, so one zero aligns to 116;
        // "a" plus NUL is 112, no pad. bin header 26: "ab" plus NUL 29, one zero to 30. odc and
        // cpio rows have no padding. A target has no NUL: "abcde" needs three zeros to a multiple
        // of four in asc, one in bin.
        std::string after_header;  // name, its NUL and padding, target and padding
    } rows[] = {
        {HT_ASC, "abcd", "", std::string("abcd\0\0", 6)},
        {HT_ASC, "a", "", std::string("a\0", 2)},
        {HT_CRC, "ab", "", std::string("ab\0\0\0\0", 6)},
        {HT_BIN, "a", "", std::string("a\0", 2)},
        {HT_BIN, "ab", "", std::string("ab\0\0", 4)},
        {HT_ODC, "ab", "", std::string("ab\0", 3)},
        {HT_ASC, "sl", "abcde", std::string("sl\0\0\0\0abcde\0\0\0", 14)},
        {HT_ASC, "sl", "high", std::string("sl\0\0\0\0high", 10)},
        {HT_BIN, "sl", "abcde", std::string("sl\0\0abcde\0", 10)},
        {HT_CPIO, "sl", "abcde", std::string("sl\0abcde", 8)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + r.name);
        // One-block records without record padding, so the whole archive is one 512-byte block.
        writer_env env(r.type, 1, false);
        if (r.target.empty())
            harness::write_file(r.name, "");
        else
            harness::make_symlink(r.target, r.name);
        member_source m(r.name);
        write_member(m.info, false);
        std::string archive = env.finish();
        int size = cpio_header_size(r.type);
        EXPECT_EQ(bytes_after_header(archive, size, r.after_header.size()), r.after_header);
        // Then the trailer member, and zeros to a whole block.
        size_t trailer = (size_t)size + r.after_header.size();
        // The trailer member's header starts right after the member's padded name and target, and
        // its name follows that header.
        EXPECT_EQ(archive.substr(trailer + (size_t)size, 10), CPIO_TRAILER_NAME);
        EXPECT_EQ(archive.size(), 512u);
    }
}

TEST(CpioWrite, ByteSumOfTheData)
{
    harness::temp_dir dir;
    std::string big(200000, '\xff');
    struct row {
        std::string data;
        int64_t limit;
        uint32_t sum;
    } rows[] = {
        {"\xff", 1, 0xff},  // bytes count unsigned
        {"\x01\x02", 2, 3},
        {"", 0, 0},
        {"hello", 5, 532},
        {"hello", 2, 205},  // the announced size, not what the file grew to
        {"hi", 10, 209},    // a file that shrank: the missing bytes are zeros
        {big, (int64_t)big.size(), 0xff * 200000u},
    };
    for (const row &r : rows) {
        harness::write_file(dir / "f", r.data);
        EXPECT_EQ(cpio_file_byte_sum((dir / "f").c_str(), r.limit), r.sum) << r.data.size();
        int fd = open((dir / "f").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The descriptor is left at offset 1, yet the expected sum is that of the whole file: the
        // sum covers the file from its start and leaves the position where it was.
        ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
        EXPECT_EQ(cpio_descriptor_byte_sum(fd, r.limit), r.sum);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1) << "position kept";
        close(fd);
    }
    // A file that cannot be opened and an invalid descriptor both give all ones instead of a sum.
    EXPECT_EQ(cpio_file_byte_sum((dir / "missing").c_str(), 5), 0xFFFFFFFFu);
    EXPECT_EQ(cpio_descriptor_byte_sum(-1, 5), 0xFFFFFFFFu);
}

TEST(CpioWrite, CrcCheckFromTheFileOrTheCaller)
{
    for (bool by_caller : {false, true}) {
        // Each pass builds a fresh crc archive in its own temporary directory.
        writer_env env(HT_CRC, 20, false);
        // The byte sum is 1+2+255 = 258, 0x102, the check written when the caller gives none.
        harness::write_file("f", "\x01\x02\xff");
        member_source m("f");
        tar_header_block block{};
        ASSERT_TRUE(fill_header_from_info(&m.info, &block));
        if (by_caller) {
            m.info.f_flags |= FI_CPIO_CRC;
            // With FI_CPIO_CRC set by the caller, its check is kept instead of one summed from the
            // file.
            set_cpio_check(block.bytes, 0x1234);
        }
        write_cpio_member_header(&block, &m.info);
        // The flag is set after writing whether the check came from the file or from the caller.
        EXPECT_TRUE(m.info.f_flags & FI_CPIO_CRC);
        std::string archive = env.finish();
        // In a newc-style header the check field is the last 8 hexadecimal digits, at offset 102
        // of 110.
        EXPECT_EQ(archive.substr(102, 8), by_caller ? "00001234" : "00000102");
    }
}

// The check is summed in a pass before the copy: a file that changed in
// between is found by the sum of the bytes copied, said and counted.
TEST(CpioWrite, DataChangedAfterTheCheckIsReported)
{
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        writer_env env(HT_CRC, 20, false);
        harness::write_file("f", "abc");
        member_source m("f");
        int fd = open("f", O_RDONLY);
        ASSERT_GE(fd, 0);
        // The check is taken before any change; the descriptor's position stays at 0, so the copy
        // below starts at the first byte.
        uint32_t check = cpio_descriptor_byte_sum(fd, m.info.f_rsize);
        tar_header_block block{};
        ASSERT_TRUE(fill_header_from_info(&m.info, &block));
        m.info.f_flags |= FI_CPIO_CRC;
        set_cpio_check(block.bytes, check);
        write_cpio_member_header(&block, &m.info);
        if (changed) {
            int w = open("f", O_WRONLY);
            // Overwrites the third byte so the file now reads "abd" while the header keeps the sum
            // of "abc".
            ASSERT_EQ(pwrite(w, "d", 1, 2), 1);
            close(w);
        }
        // Counters zeroed so the count below is that of this copy alone.
        problem_counters = {};
        testing::internal::CaptureStderr();
        // A changed file still ends as COPY_DONE; the change shows only in the message and the
        // counter.
        EXPECT_EQ(archive_crc_file_data(&fd, &m.info, check), COPY_DONE);
        std::string err = testing::internal::GetCapturedStderr();
        close(fd);
        std::string archive = env.finish();
        // The data follows the 110-byte header and "f" with its NUL, already aligned at 112; the
        // bytes copied are the changed ones.
        EXPECT_EQ(archive.substr(CPIO_ASC_HEADER_SIZE + 2, 3), changed ? "abd" : "abc");
        EXPECT_EQ(err.find("'f': file changed while it was read (crc check wrong).\n") != std::string::npos,
                  changed)
            << err;
        EXPECT_EQ(problem_counters.read_write, changed ? 1 : 0);
    }
}

// A tree with every kind of member a peer can restore, written member by
// member into an archive of type t.
struct tree_archive {
    std::vector<std::string> names;
    std::string archive;
};

void make_tree()
{
    std::string high;
    // 3000 bytes stepping by 13 modulo 256; 13 being odd, every byte value appears, those above
    // 127 included.
    for (int i = 0; i < 3000; i++)
        high += (char)(i * 13);
    harness::write_file("t/high", high, 0640);
    harness::write_file("t/empty", "");
    // A 250-byte file name, longer than fits a single short field.
    harness::write_file("t/" + std::string(250, 'L'), "long name");
    harness::make_dir("t/d", 0750);
    harness::write_file("t/d/inner", "inner");
    harness::make_symlink("high", "t/sl");
    harness::write_file("t/h1", "linked");
    // t/h2 is a second name of t/h1, giving a file with link count 2.
    EXPECT_EQ(link("t/h1", "t/h2"), 0);
    harness::make_fifo("t/p", 0600);
    harness::set_mtime("t/high", 1234567890);
    // Times are set last: creating t/d/inner after them would move the directory's mtime again.
    harness::set_mtime("t/d", 1300000000);
}

std::vector<std::string> tree_names()
{
    // Parents come before their contents, and readers index this order: 1 is t/high, 4 t/d, 6
    // t/sl, 8 t/h2.
    return {"t",    "t/high", "t/empty", "t/" + std::string(250, 'L'), "t/d", "t/d/inner", "t/sl",
            "t/h1", "t/h2",   "t/p"};
}

// Writes the tree; the two names of the linked file follow the hard-link
// table's rules: in bin and odc one number pair of their own and the data
// once, in asc and crc two full members with link count 1.
std::string write_tree(header_type t, int nblocks)
{
    // in_place keeps the caller's working directory, where make_tree built t.
    writer_env env(t, nblocks, true, true);
    bool svr4 = t == HT_ASC || t == HT_CRC;
    int i = 0;
    for (const std::string &name : tree_names()) {
        member_source m(name);
        if (name == "t/h1" || name == "t/h2") {
            if (svr4) {
                // newc and crc get link count 1 for each name, so each is written as a full member
                // with its own data.
                m.info.f_nlink = 1;
            } else {
                // Both names get the same number pair so readers join them; only the first carries
                // the data, the second announces size 0.
                m.info.f_dev = 21845, m.info.f_ino = 1;
                if (name == "t/h2")
                    m.info.f_rsize = 0;
            }
        }
        // Every other member, starting with the first, has its header placed in the record; the
        // rest are written from a separate block, so both ways are used.
        write_member(m.info, i++ % 2 == 0);
    }
    return env.finish();
}

TEST(CpioPeersRead, ArchivesWrittenHereExtractAlike)
{
    REQUIRE_PEER("cpio");
    REQUIRE_PEER("bsdtar");
    harness::temp_dir dir;
    inside_dir here(dir.path);
    make_tree();
    struct row {
        header_type type;
        int nblocks;
    } rows[] = {{HT_ASC, 20}, {HT_CRC, 1}, {HT_ODC, 20}, {HT_CPIO, 1}, {HT_BIN, 20}, {HT_BIN, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " records of " + std::to_string(r.nblocks));
        std::string archive = write_tree(r.type, r.nblocks);
        harness::write_file(dir / "a.cpio", archive);
        for (const char *peer : {"cpio", "bsdtar"}) {
            SCOPED_TRACE(peer);
            std::string out = dir / (std::string("x-") + peer);
            // Each peer extracts into an empty directory, so nothing left by an earlier row is
            // counted.
            harness::remove_tree(out);
            harness::make_dir(out);
            std::string command = std::string(peer) == "cpio"
                                      ? "cd " + out + " && cpio --quiet -idm < ../a.cpio 2> ../err"
                                      : "cd " + out + " && bsdtar -xf ../a.cpio 2> ../err";
            EXPECT_EQ(harness::shell(command), 0) << harness::read_file(dir / "err");
            std::vector<std::string> diffs = harness::compare_trees(dir / "t", out + "/t");
            // The streamed message is evaluated only on failure, so diffs[0] is read only when
            // diffs is not empty.
            EXPECT_TRUE(diffs.empty()) << diffs[0];
            struct stat a, b;
            ASSERT_EQ(stat((out + "/t/h1").c_str(), &a), 0);
            ASSERT_EQ(stat((out + "/t/h2").c_str(), &b), 0);
            // Only the formats written with a shared number pair come back as two names of one
            // file; newc and crc names are separate files.
            if (r.type != HT_ASC && r.type != HT_CRC) {
                EXPECT_EQ(a.st_ino, b.st_ino) << "two names of one file";
            }
        }
        // The listing names every member once, with its size.
        harness::write_file(dir / "list", "");
        // Listing with cpio -it must name every member once, in writing order.
        EXPECT_EQ(harness::shell("cpio --quiet -it < " + dir / "a.cpio" + " > " + dir / "list 2>/dev/null"),
                  0);
        std::string listed;
        for (const std::string &n : tree_names())
            listed += n + "\n";
        EXPECT_EQ(harness::read_file(dir / "list"), listed);
        // bsdtar's verbose listing must show the 3000-byte size next to t/high.
        EXPECT_EQ(harness::shell("bsdtar -tvf " + dir / "a.cpio" + " | grep -q ' 3000 .* t/high$'"), 0);
    }
}

std::string fold_case(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

TEST(CpioPeersRead, SameBytesAsThePeers)
{
    REQUIRE_PEER("cpio");
    REQUIRE_PEER("bsdtar");
    struct row {
        header_type type;
        std::string command;
        // Upper-case digits from the peer are matched by lowering both archives; the data is
        // lowered on both sides alike.
        bool fold;       // the peer writes upper-case hexadecimal digits
        bool renumbers;  // the peer numbers the members from 1
        bool low_first;  // the peer writes binary words low byte first
    } rows[] = {
        {HT_ASC, "echo f | cpio --quiet -o -H newc", true, false, false},
        {HT_CRC, "echo f | cpio --quiet -o -H crc", true, false, false},
        {HT_ASC, "bsdtar --format=newc -cf - f", false, false, false},
        {HT_ODC, "bsdtar --format=odc -cf - f", false, true, false},
        {HT_BIN, "bsdtar --format=bin -cf - f", false, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.command);
        bool gnu = r.command.find("cpio --quiet") != std::string::npos;
        // Record padding is on only for the bsdtar rows, to match how each peer ends its archive.
        writer_env env(r.type, 20, !gnu);
        std::string data;
        for (int i = 0; i < 999; i++)
            data += (char)(200 + i);
        harness::write_file("f", data);
        ASSERT_EQ(harness::shell(r.command + " > peer"), 0);
        std::string peer = harness::read_file("peer");
        member_source m("f");
        // The peer's member numbers start at 1, so the written inode is set to 1 to match.
        if (r.renumbers)
            m.info.f_ino = 1;
        write_member(m.info, true);
        std::string ours = env.finish();
        if (r.low_first) {
            // Both headers, the member's and the trailer's, in the peer's order.
            swap_byte_pairs(ours.data(), CPIO_BIN_HEADER_SIZE);
            // The trailer header follows the 26-byte header, "f" and its NUL (2 bytes, already
            // even), 999 data bytes and one pad byte.
            size_t trailer = CPIO_BIN_HEADER_SIZE + 2 + data.size() + 1;
            swap_byte_pairs(ours.data() + trailer, CPIO_BIN_HEADER_SIZE);
        }
        EXPECT_EQ(r.fold ? fold_case(ours) : ours, r.fold ? fold_case(peer) : peer);
    }
}

// ---- Reading members through the record buffer ----

using rtest::read_member;

// The format properties a reading test leaves are put back.
struct reader_state {
    format_properties props = active_properties;
    // Restored on scope exit, so properties set by the type found in a read archive do not reach
    // later tests.
    ~reader_state() { active_properties = props; }
};

// Reads every member of the archive at path with its data, records of
// nblocks; the header type found goes to *type. With links, the hard-link
// table is asked about members with several links, as the operations do.
// Each name read must end where its length says.
std::vector<read_member> read_cpio_archive(const std::string &path, int nblocks, header_type *type = nullptr,
                                           bool links = false)
{
    rtest::open_input(path, nblocks);  // not creating, whatever a writer earlier in the test left
    std::vector<read_member> out;
    rtest::for_each_member([&](file_info *info, tar_header_block *block) {
        if (links)
            link_cpio_member(info, block);
        // strlen must equal the stored length, so each name and target ends in a NUL exactly where
        // its length says.
        EXPECT_EQ(strlen(info->f_name), info->f_namelen);
        EXPECT_EQ(strlen(info->f_lname), info->f_lnamelen);
        out.push_back(rtest::take_member(info));
        return true;
    });
    if (type != nullptr)
        *type = hdrtype;
    rtest::close_input();
    return out;
}

TEST(CpioRead, PeerArchivesThroughTheRecordBuffer)
{
    REQUIRE_PEER("cpio");
    REQUIRE_PEER("bsdtar");
    reader_state state;
    // Listing mode; outside it newc hard links make the reader exit, as
    // HardLinksOfSvr4ArchivesOnlyListed shows.
    opt_list = 1;
    harness::temp_dir dir;
    inside_dir here(dir.path);
    make_tree();
    std::string list;
    for (const std::string &n : tree_names())
        list += n + "\n";
    harness::write_file("list", list);
    struct row {
        std::string command;
        header_type type;
    } rows[] = {
        {"cpio --quiet -o -H newc", HT_ASC},          {"cpio --quiet -o -H crc", HT_CRC},
        {"cpio --quiet -o -H odc", HT_CPIO},          {"cpio --quiet -o -H bin", HT_BIN},
        {"bsdtar --format=newc -cnf - -T -", HT_ASC}, {"bsdtar --format=odc -cnf - -T -", HT_CPIO},
    };
    for (const row &r : rows) {
        // The list is fed on standard input; each archive is made once and then read with two
        // record sizes.
        ASSERT_EQ(harness::shell(r.command + " < list > a.cpio"), 0) << r.command;
        for (int nblocks : {20, 1}) {
            SCOPED_TRACE(r.command + " records of " + std::to_string(nblocks));
            // The hard-link table is emptied for each pass, so t/h1 is met as a first name again.
            clear_link_table();
            header_type type = 0;
            std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", nblocks, &type, true);
            // Archives made by the peers in odc format come back typed HT_CPIO.
            EXPECT_EQ(type, r.type);
            ASSERT_EQ(got.size(), tree_names().size());
            for (size_t i = 0; i < got.size(); i++) {
                const read_member &m = got[i];
                EXPECT_EQ(m.name, tree_names()[i]);
                struct stat st;
                ASSERT_EQ(lstat(m.name.c_str(), &st), 0);
                // File type and permission bits together must give the mode lstat reports for the
                // original.
                EXPECT_EQ(m.info.f_type | m.info.f_mode, st.st_mode) << m.name;
                EXPECT_EQ(m.info.f_mtime, st.st_mtime) << m.name;
                if (S_ISLNK(st.st_mode)) {
                    EXPECT_EQ(m.lname, "high");
                    EXPECT_EQ(m.data, "");
                } else if (m.info.f_typeflag == '1') {
                    EXPECT_EQ(m.name, "t/h2");
                    EXPECT_EQ(m.lname, "t/h1");
                    EXPECT_TRUE(m.info.f_flags & FI_CPIO_LINK_LOOKUP);
                } else {
                    EXPECT_EQ(m.lname, "") << m.name;
                    EXPECT_FALSE(m.info.f_flags & FI_CPIO_LINK_LOOKUP);
                }
                // A linked name read with no data is not compared, since the data may travel with
                // only one of its names.
                if (S_ISREG(st.st_mode) && !(st.st_nlink > 1 && m.data.empty())) {
                    EXPECT_EQ(m.data, harness::read_file(m.name)) << m.name;
                }
                if (!S_ISREG(st.st_mode)) {
                    EXPECT_EQ(m.info.f_rsize, 0) << m.name;
                }
            }
            // Index 8 is t/h2, the second name of the linked file.
            EXPECT_EQ(got[8].info.f_typeflag, '1') << "later name of a linked file";
        }
    }
}

TEST(CpioRead, ArchivesWrittenHereReadBack)
{
    reader_state state;
    opt_list = 0;
    harness::temp_dir dir;
    inside_dir here(dir.path);
    make_tree();
    for (header_type t : {HT_BIN, HT_ODC, HT_ASC, HT_CRC}) {
        // Written in one-block records and read in three-block records, so record ends differ
        // between writing and reading.
        harness::write_file("a.cpio", write_tree(t, 1));
        header_type type = 0;
        // Not listing: the newc and crc members were written with link count 1, so no hard link
        // stops this read.
        std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 3, &type);
        // An odc archive written here is read back as type HT_CPIO.
        EXPECT_EQ(type, t == HT_ODC ? HT_CPIO : t);
        ASSERT_EQ(got.size(), tree_names().size()) << t;
        EXPECT_EQ(got[6].lname, "high");
        EXPECT_EQ(got[1].data, harness::read_file("t/high"));
        EXPECT_EQ(got[1].info.f_mtime, 1234567890);
        // Index 4 is the directory t/d.
        EXPECT_EQ(got[4].info.f_nlink, 1u) << "directory";
    }
}

TEST(CpioRead, SwappedStreamsReadNormally)
{
    REQUIRE_PEER("cpio");
    reader_state state;
    opt_list = 1;
    harness::temp_dir dir;
    inside_dir here(dir.path);
    harness::write_file("abc", "odd name first");
    harness::write_file("de", "data of the second member");
    for (const char *format : {"bin", "newc", "odc"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(
            harness::shell(std::string("printf 'abc\\nde\\n' | cpio --quiet -o -H ") + format + " > a.cpio"),
            0);
        std::string data = harness::read_file("a.cpio");
        // Swapping every byte pair of the whole archive; the odd name "abc" makes the swap cross
        // name and data boundaries.
        swap_byte_pairs(data.data(), (int64_t)data.size());
        harness::write_file("a.cpio", data);
        header_type type = 0;
        std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 20, &type);
        // A negative header type marks a stream read with its byte pairs swapped.
        EXPECT_LT(type, 0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].name, "abc");
        EXPECT_EQ(got[0].data, "odd name first");
        EXPECT_EQ(got[1].name, "de");
        EXPECT_EQ(got[1].data, "data of the second member");
    }
}

// An archive of type t made in memory: each member a header from the record,
// its name, NUL, padding, then data and padding; then the trailer.
std::string craft(header_type t, const std::vector<file_info> &members, const std::vector<std::string> &names,
                  const std::vector<std::string> &data)
{
    std::string out;
    int size = cpio_header_size(t);
    header_context context{};
    // Alignment mask per type: two-byte for bin, four-byte for newc and crc, none otherwise.
    int mask = t == HT_BIN ? 1 : t == HT_ASC || t == HT_CRC ? 3 : 0;
    for (size_t i = 0; i < members.size(); i++) {
        unsigned char h[CPIO_ASC_HEADER_SIZE];
        EXPECT_EQ(fill_cpio_header(t, &members[i], h, &context), 0);
        out.append((const char *)h, (size_t)size);
        out += names[i];
        out += '\0';
        // The name's padding counts the header: in asc a 110-byte header with "x" and NUL is 112,
        // no pad; an empty name ends at 111, one pad byte.
        out.append((size_t)((-(size + (int)names[i].size() + 1)) & mask), '\0');
        out += data[i];
        out.append((size_t)((-(int)data[i].size()) & mask), '\0');
    }
    unsigned char trailer[TRAILER_ROOM];
    // build_cpio_trailer fills the buffer and returns the byte count used.
    out.append((const char *)trailer, (size_t)build_cpio_trailer(t, trailer, TRAILER_ROOM));
    // Zeros to the end of the 512-byte block: an archive of 600 bytes gets 424 more.
    out.append((size_t)((-out.size()) & 511), '\0');
    return out;
}

file_info crafted(uint32_t type, uint32_t namelen, int64_t size)
{
    file_info info{};
    info.f_type = type;
    info.f_mode = 0644;
    info.f_filetype = type == S_IFLNK ? FTYPE_SYMLINK : type == S_IFDIR ? FTYPE_DIR : FTYPE_FILE;
    info.f_nlink = 1;
    info.f_namelen = namelen;
    info.f_rsize = info.f_size = size;
    // The target length follows the data size, so a symlink's target is its data in the crafted
    // archive.
    info.f_lnamelen = (uint32_t)size;
    return info;
}

TEST(CpioRead, NamesAndTargetsAtTheBufferLimits)
{
    reader_state state;
    opt_list = 1;
    harness::temp_dir dir;
    for (header_type t : {HT_ASC, HT_ODC, HT_BIN}) {
        SCOPED_TRACE(t);
        // The longest names and targets accepted, each filling the buffer but for its NUL.
        std::string longest(MAX_NAME_BYTES, 'n'), target(MAX_NAME_BYTES, 't');
        // A FIFO that carries data (a foreign archive) is walked past.
        file_info fifo = crafted(S_IFIFO, 1, 3);
        // Marked special while keeping the FIFO type, and given three data bytes.
        fifo.f_filetype = FTYPE_SPECIAL;
        std::string archive = craft(t,
                                    {crafted(S_IFREG, MAX_NAME_BYTES, 3), crafted(S_IFLNK, 1, MAX_NAME_BYTES),
                                     crafted(S_IFREG, 0, 0), fifo, crafted(S_IFREG, 1, 1)},
                                    {longest, "s", "", "p", "x"}, {"abc", target, "", "fff", "y"});
        harness::write_file(dir / "a.cpio", archive);
        // The member without a name (namesize 1) is damage, passed over.
        int damaged = problem_counters.damaged;
        testing::internal::CaptureStderr();
        std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("its name is empty; skipped."), std::string::npos) << err;
        EXPECT_EQ(problem_counters.damaged, damaged + 1);
        // Five members are written and the one without a name is dropped, leaving four.
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].name, longest);
        EXPECT_EQ(got[0].data, "abc");
        EXPECT_EQ(got[1].name, "s");
        EXPECT_EQ(got[1].lname, target);
        // A symlink's target arrives as its link name and its data size as 0.
        EXPECT_EQ(got[1].info.f_rsize, 0);
        // The FIFO comes back with its three bytes, and the member after it is still found.
        EXPECT_EQ(got[2].data, "fff");
        EXPECT_EQ(got[3].name, "x");
        EXPECT_EQ(got[3].data, "y");
    }
}

// A name or link target longer than the host's bound: the member is refused
// as a name too long, its name and data passed over, and the next one read.
TEST(CpioRead, NamesTooLongAreSteppedOver)
{
    reader_state state;
    opt_list = 1;
    harness::temp_dir dir;
    // One byte past the longest accepted name, refused as a name and as a link target.
    const std::string too_long(NAME_BUFFER_BYTES, 'n');
    for (header_type t : {HT_ASC, HT_ODC, HT_BIN}) {
        SCOPED_TRACE(t);
        std::string archive = craft(t,
                                    {crafted(S_IFREG, NAME_BUFFER_BYTES, 5),
                                     crafted(S_IFLNK, 1, NAME_BUFFER_BYTES), crafted(S_IFREG, 1, 1)},
                                    {too_long, "s", "x"}, {"ddddd", too_long, "y"});
        harness::write_file(dir / "a.cpio", archive);
        problem_counters = {};
        testing::internal::CaptureStderr();
        std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 1);
        std::string err = testing::internal::GetCapturedStderr();
        // Both oversized members are dropped and only "x" remains, with its data intact behind
        // them.
        ASSERT_EQ(got.size(), 1u) << err;
        EXPECT_EQ(got[0].name, "x");
        EXPECT_EQ(got[0].data, "y");
        EXPECT_EQ(problem_counters.name_too_long, 2);
        EXPECT_NE(err.find("its name is 4096 bytes long, more than 4095; skipped.\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("its link name is 4096 bytes long, more than 4095; skipped.\n"), std::string::npos)
            << err;
    }
    // Counters zeroed so the refusals counted here do not carry over to later tests.
    problem_counters = {};
}

// A name ends at its first NUL, whatever its namesize; a namesize that
// leaves the NUL out keeps the name's last byte. A name past the host's
// bound is said with its own length.
TEST(CpioRead, NameEndsAtItsNulOrItsSize)
{
    reader_state state;
    opt_list = 1;
    harness::temp_dir dir;
    struct row {
        std::string bytes;           // namesize bytes
        std::string name;            // empty: refused as a name too long
        const char *said = nullptr;  // the refusal's message
    } rows[] = {
        {"abcdefg", "abcdefg"},
        {std::string("abcdefg\0", 8), "abcdefg"},
        {std::string("abc\0efg", 7), "abc"},
        {std::string(MAX_NAME_BYTES, 'n'), std::string(MAX_NAME_BYTES, 'n')},
        {std::string(NAME_BUFFER_BYTES, 'n'), "", "its name is 4096 bytes long, more than 4095; skipped.\n"},
        {std::string(NAME_BUFFER_BYTES + 1, 'n'), "",
         "its name is 4097 bytes long, more than 4095; skipped.\n"},
        {std::string("short\0", 6) + std::string(4994, 'z'), "short"},
    };
    for (harness::cpio_kind kind : {harness::cpio_kind::odc, harness::cpio_kind::newc,
                                    harness::cpio_kind::crc, harness::cpio_kind::bin_be}) {
        for (const row &r : rows) {
            // Every row is read in four header kinds, from character headers to big-endian binary.
            SCOPED_TRACE(testing::Message() << "kind " << (int)kind << ", " << r.bytes.size() << " bytes");
            harness::cpio_header h;
            h.name = r.bytes;
            harness::cpio_header next;
            // A second member, which must always be read whatever happened to the first.
            next.name = std::string("x\0", 2);
            harness::write_file(dir / "a.cpio", harness::cpio_member(kind, h, "data") +
                                                    harness::cpio_member(kind, next, "y") +
                                                    harness::cpio_trailer(kind));
            problem_counters = {};
            testing::internal::CaptureStderr();
            std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 1);
            std::string err = testing::internal::GetCapturedStderr();
            // A refused name drops only its own member; the following "x" is always read.
            ASSERT_EQ(got.size(), r.name.empty() ? 1u : 2u) << err;
            EXPECT_EQ(got.back().name, "x");
            EXPECT_EQ(got.back().data, "y");
            if (!r.name.empty()) {
                EXPECT_EQ(got[0].name, r.name);
                EXPECT_EQ(got[0].data, "data");
                EXPECT_EQ(err, "");
            } else {
                EXPECT_NE(err.find(r.said), std::string::npos) << err;
                EXPECT_EQ(problem_counters.name_too_long, 1);
            }
        }
    }
    problem_counters = {};
}

TEST(CpioRead, NameSizeZeroCostsOnlyItsMember)
{
    reader_state state;
    opt_list = 1;
    harness::temp_dir dir;
    // namesize 0 leaves no room even for the NUL; the data after it is
    // passed over and the next member read.
    std::string archive =
        craft(HT_ASC, {crafted(S_IFREG, 0, 5), crafted(S_IFREG, 1, 1)}, {"", "x"}, {"data!", "y"});
    // Offset 94 is the namesize field of the 110-byte header.
    archive.replace(94, 8, "00000000");  // the NUL and its padding byte are the header's padding now
    harness::write_file(dir / "a.cpio", archive);
    // Whether zero blocks are ignored or not, the result is the same.
    for (bool ignore_zeros : {false, true}) {
        opt_ignore_zeros = ignore_zeros;
        problem_counters = {};
        testing::internal::CaptureStderr();
        std::vector<read_member> got = read_cpio_archive(dir / "a.cpio", 20);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.size(), 1u) << err;
        EXPECT_EQ(got[0].name, "x");
        EXPECT_EQ(got[0].data, "y");
        EXPECT_NE(err.find("Damaged member at block 0: its name is empty; skipped.\n"), std::string::npos)
            << err;
        EXPECT_EQ(problem_counters.damaged, 1);
    }
    // Reset so later tests do not read with zero blocks ignored.
    opt_ignore_zeros = 0;
    // The second member's name (at 498) cut by the end of the archive (512).
    archive = craft(HT_ASC, {crafted(S_IFREG, 1, 276), crafted(S_IFREG, 199, 0)},
                    {"a", std::string(199, 'n')}, {std::string(276, 'd'), ""});
    harness::write_file(dir / "a.cpio", archive.substr(0, 512));
    // The reader ends the process with status 255; EXPECT_EXIT runs it in a child so the test goes
    // on.
    EXPECT_EXIT(read_cpio_archive(dir / "a.cpio", 20), testing::ExitedWithCode(255),
                "Cannot recover from error - exiting\\.\n");
}

TEST(CpioRead, HardLinksOfSvr4ArchivesOnlyListed)
{
    REQUIRE_PEER("cpio");
    reader_state state;
    harness::temp_dir dir;
    inside_dir here(dir.path);
    harness::write_file("h1", "x");
    ASSERT_EQ(link("h1", "h2"), 0);
    ASSERT_EQ(harness::shell("printf 'h1\\nh2\\n' | cpio --quiet -o -H newc > a.cpio"), 0);
    opt_list = 0;
    // Reading, not listing, a newc archive whose members share links ends the process.
    EXPECT_EXIT(read_cpio_archive(dir / "a.cpio", 20), testing::ExitedWithCode(255),
                "Hard links are not yet supported for this format\\.\n");
    opt_list = 1;
    // In listing mode the same archive gives both members.
    EXPECT_EQ(read_cpio_archive(dir / "a.cpio", 20).size(), 2u);
}

TEST(CpioRead, TrailerAnnouncedWhenZerosAreIgnored)
{
    reader_state state;
    opt_list = 1;
    opt_ignore_zeros = 1;
    harness::temp_dir dir;
    // A one-member odc archive; its trailer is the end of the archive, reported when zeros are
    // ignored.
    harness::write_file(dir / "a.cpio", craft(HT_ODC, {crafted(S_IFREG, 1, 2)}, {"x"}, {"ab"}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_cpio_archive(dir / "a.cpio", 20).size(), 1u);
    // The trailer is in block 0 since the whole archive is one block.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("EOF Block at: 0 ignored.\n"), std::string::npos);
}

}  // namespace
