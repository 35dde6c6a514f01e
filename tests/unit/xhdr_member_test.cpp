// Extended-header members on the reading road: pax archives of the peers,
// hand-made archives with global headers and hostile members, and records of
// this writer read by the peers.
#include "engine/io/xheader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

namespace {

using rtest::read_member;

struct read_result {
    std::vector<read_member> members;
    std::string err;  // standard error of the whole read
};

// Lists path as a listing does, every member with its data (at most limit
// members), from a fresh start of the extended-header state.
read_result read_archive(const std::string &path, size_t limit = 1000)
{
    assign_program_name("vesk");
    opt_list = 1;
    opt_numeric = 1;
    opt_verbose = 0;
    signed_checksums = 0;
    init_global_info_buffers();
    forget_unknown_keywords();
    testing::internal::CaptureStderr();
    rtest::open_input(path);
    read_result r;
    r.members = rtest::read_members({.limit = limit});
    close_archive();
    r.err = testing::internal::GetCapturedStderr();
    release_archive_buffer();
    opt_numeric = 0;
    return r;
}

// ---- Hand-made archives ----

// A ustar header block with a correct checksum.
std::string header(const std::string &name, char typeflag, uint64_t size,
                   const std::string &uname = "hdruser")
{
    harness::tar_header h;
    h.name = name;
    h.type = typeflag;
    h.uid = h.gid = 1000;
    h.size = (int64_t)size;
    h.mtime = 1000000000;
    h.uname = uname;
    return harness::tar_header_bytes(h);
}

// A member with its header (size: the data's, unless given).
std::string entry(const std::string &name, char typeflag, const std::string &data, int64_t size = -1)
{
    return header(name, typeflag, size < 0 ? data.size() : (uint64_t)size) + harness::pad_blocks(data);
}

std::string end_blocks() { return harness::tar_end(); }

std::string rec(const std::string &keyword, const std::string &value)
{
    return harness::pax_record(keyword, value);
}

struct hand_made {
    harness::temp_dir dir;
    std::string path = dir / "a.tar";
    // The archive in whole records of 20 blocks.
    read_result read(const std::string &bytes, size_t limit = 1000)
    {
        harness::write_file(path, harness::pad_record(bytes));
        return read_archive(path, limit);
    }
};

}  // namespace

TEST(XhdrMember, GnuPaxArchiveReadsBack)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    std::string long_name = std::string(120, 'n') + "/" + std::string(130, 'f') + "\xC3\xA9";
    std::string target = std::string(200, 't');
    harness::write_file(dir / ("src/" + long_name), "deep\n");
    harness::make_symlink(target, dir / "src/link");
    harness::write_file(dir / "src/caf\xC3\xA9", "x\n");
    ASSERT_EQ(harness::shell("cd " + dir.path +
                             "/src && touch -d '2021-05-05 10:00:00.25' caf\xC3\xA9 && "
                             "tar --format=posix --owner=big:3000000000 --group=grp:4000000000 "
                             "--pax-option='foo.bar:=baz,mtime:=' -cf ../p.tar *"),
              0);
    read_result r = read_archive(dir / "p.tar");
    ASSERT_EQ(r.members.size(), 4u);
    const read_member *deep = rtest::find_member(r.members, long_name);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->data, "deep\n");
    const read_member *link = rtest::find_member(r.members, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->lname, target);
    const read_member *cafe = rtest::find_member(r.members, "caf\xC3\xA9");
    ASSERT_NE(cafe, nullptr);
    EXPECT_EQ(cafe->data, "x\n");
    EXPECT_EQ(cafe->info.f_uid, 3000000000u);
    EXPECT_EQ(cafe->info.f_gid, 4000000000u);
    EXPECT_EQ(cafe->uname, "big");
    EXPECT_TRUE(cafe->info.f_xflags & XFLAG_UID);
    // The access time carries the fraction the file had; the emptied "mtime"
    // records leave the header's whole seconds.
    EXPECT_EQ(cafe->info.f_atime_nsec, 250000000u);
    EXPECT_EQ(cafe->info.f_mtime % 60, 0);
    EXPECT_EQ(cafe->info.f_mtime_nsec, 0u);
    EXPECT_FALSE(cafe->info.f_xflags & XFLAG_MTIME);
    // The unknown keyword of every member is reported once.
    EXPECT_EQ(r.err, "vesk: Unknown extended header keyword 'foo.bar' ignored.\n");
}

TEST(XhdrMember, BsdtarPaxArchiveReadsBack)
{
    REQUIRE_PEER("bsdtar");
    harness::temp_dir dir;
    std::string long_name = std::string(150, 'b') + "/\xC3\xB6" + std::string(110, 'g');
    harness::write_file(dir / ("src/" + long_name), "bsd\n");
    harness::make_symlink(std::string(180, 'l'), dir / "src/link");
    ASSERT_EQ(harness::shell("cd " + dir.path +
                             "/src && touch -d '2021-05-05 10:00:00.123456789' link2 && "
                             "bsdtar --format=pax --uid 2000000000 --uname j\xC3\xB6rg -cf ../b.tar *"),
              0);
    read_result r = read_archive(dir / "b.tar");
    ASSERT_EQ(r.members.size(), 4u);
    const read_member *deep = rtest::find_member(r.members, long_name);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->data, "bsd\n");
    EXPECT_EQ(deep->info.f_uid, 2000000000u);
    EXPECT_EQ(deep->uname, "j\xC3\xB6rg");
    const read_member *link = rtest::find_member(r.members, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->lname, std::string(180, 'l'));
    const read_member *frac = rtest::find_member(r.members, "link2");
    ASSERT_NE(frac, nullptr);
    EXPECT_EQ(frac->info.f_mtime_nsec, 123456789u);
}

TEST(XhdrMember, GlobalHeaderHoldsForEveryFollowingMember)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    harness::write_file(dir / "src/f1", "1");
    harness::write_file(dir / "src/f2", "2");
    harness::write_file(dir / "src/f3", "3");
    ASSERT_EQ(harness::shell("cd " + dir.path +
                             "/src && tar --format=posix --pax-option='uname=guser' "
                             "-cf ../g.tar f1 f2 f3"),
              0);
    read_result r = read_archive(dir / "g.tar");
    ASSERT_EQ(r.members.size(), 3u);
    for (const read_member &m : r.members)
        EXPECT_EQ(m.uname, "guser") << m.name;

    // By hand: a member's own record wins for that member only; a later
    // global header withdraws the global value.
    hand_made h;
    read_result got =
        h.read(entry("g1", 'g', rec("uname", "gu") + rec("mtime", "5.5") + rec("comment", "c")) +
               entry("x1", 'x', rec("uname", "own")) + entry("a", '0', "A") + entry("b", '0', "B") +
               entry("g2", 'g', rec("uname", "")) + entry("c", '0', "C") + end_blocks());
    ASSERT_EQ(got.members.size(), 3u);
    EXPECT_EQ(got.members[0].uname, "own");
    EXPECT_EQ(got.members[1].uname, "gu");
    EXPECT_EQ(got.members[2].uname, "hdruser");
    for (const read_member &m : got.members) {
        EXPECT_EQ(m.info.f_mtime, 5);
        EXPECT_EQ(m.info.f_mtime_nsec, 500000000u);
    }
    EXPECT_EQ(got.members[1].data, "B");
    EXPECT_EQ(got.err, "");
}

TEST(XhdrMember, SizeRecordsAndWithdrawnValues)
{
    // A size above every header field is taken from the record (the data
    // itself would not fit here: only the header is read).
    hand_made h;
    read_result r = h.read(entry("x", 'x', rec("size", "8589934592") + rec("KORVAN.realsize", "9000000000")) +
                               header("huge", '0', 0) + end_blocks(),
                           1);
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].info.f_rsize, 8589934592);
    EXPECT_EQ(r.members[0].info.f_size, 9000000000);

    // A record with an empty value withdraws an earlier header's value.
    r = h.read(entry("x", 'x', rec("path", "xname") + rec("mtime", "7")) +
               entry("x2", 'x', rec("mtime", "") + rec("size", "3")) + entry("hdr", '0', "abc", 0) +
               end_blocks());
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].name, "xname");
    EXPECT_EQ(r.members[0].info.f_mtime, 1000000000);
    EXPECT_EQ(r.members[0].data, "abc");
}

TEST(XhdrMember, HostileMembersStayInsideTheirData)
{
    hand_made h;
    problem_counters = {};
    // LEN past the member's data (the padding that follows is not read).
    read_result r = h.read(entry("x", 'x', "20 path=abc\n") + entry("one", '0', "1") + end_blocks());
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].name, "one");
    // The damage is said once more with the header's block, and counted.
    EXPECT_EQ(r.err, "vesk: Syntax error in extended header: bad len.\n"
                     "vesk: Damaged extended header 'x' at: 0: bad records ignored.\n");
    EXPECT_EQ(problem_counters.damaged, 1);
    // LEN 0, a missing newline, and a path with a NUL byte: no name to give
    // the member, which is passed over with its data.
    r = h.read(entry("x", 'x', "0 path=abc\n") + entry("two", '0', "2") + entry("x", 'x', "11 path=abcd") +
               entry("three", '0', "3") + entry("x", 'x', rec("path", std::string("ab\0cd", 5))) +
               entry("four", '0', "4") + entry("five", '0', "5") + end_blocks());
    ASSERT_EQ(r.members.size(), 3u);
    EXPECT_EQ(r.members[0].name, "two");
    EXPECT_EQ(r.members[1].name, "three");
    EXPECT_EQ(r.members[2].name, "five");
    EXPECT_EQ(r.members[2].data, "5");
    EXPECT_EQ(r.err, "vesk: Syntax error in extended header: bad len.\n"
                     "vesk: Damaged extended header 'x' at: 0: bad records ignored.\n"
                     "vesk: Syntax error in extended header: missing newline.\n"
                     "vesk: Damaged extended header 'x' at: 4: bad records ignored.\n"
                     "vesk: Damaged member at block 8: its name holds a NUL byte; skipped.\n");
}

TEST(XhdrMember, OversizedExtendedHeaderIsSkippedNotLoaded)
{
    // A header that claims more than the limit: its data (a hole) is passed
    // over and the buffer stays small.
    hand_made h;
    uint64_t claimed = XHDR_MAX_MEMBER_SIZE + 1;
    uint64_t blocks = (claimed + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE;
    harness::write_file(h.path, header("x", 'x', claimed));
    std::string tail = entry("after", '0', "ok") + end_blocks();
    uint64_t total = (1 + blocks) * TAR_BLOCK_SIZE + tail.size();
    tail += std::string((10240 - total % 10240) % 10240, '\0');
    FILE *f = fopen(h.path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, (off_t)((1 + blocks) * TAR_BLOCK_SIZE), SEEK_SET), 0);
    ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
    fclose(f);
    read_result r = read_archive(h.path);
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].name, "after");
    EXPECT_EQ(r.members[0].data, "ok");
    EXPECT_NE(r.err.find("Damaged extended header 'x' at: 0: size 67108865 is above the limit of 67108864 "
                         "bytes"),
              std::string::npos)
        << r.err;
    EXPECT_LT(xhdr_buf_size, (size_t)1 << 20);
}

// Records of this writer, in a member made by hand, read by the peers.
TEST(XhdrMember, PeersReadTheseRecords)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    setprops(HT_PAX);
    char name[NAME_BUFFER_BYTES];
    std::string byte_name = std::string(140, 'p') + "/caf\xE9";  // not UTF-8: written as its bytes
    strcpy(name, byte_name.c_str());
    file_info info{};
    info.f_name = name;
    info.f_namelen = (uint32_t)strlen(name);
    info.f_uid = 3000000000u;
    info.f_mtime = 1600000000;
    info.f_mtime_nsec = 123456789;
    info.f_atime = 1600000001;
    info.f_ctime = 1600000002;
    info.f_rsize = 5;
    info.f_xflags = XFLAG_PATH | XFLAG_UID | XFLAG_MTIME | XFLAG_ATIME | XFLAG_CTIME | XFLAG_SIZE;
    xhdr_buf_alloc();
    xhdr_add_member_records(&info, xhdr_member_mask(&info), nullptr, false);
    std::string records(xhdr_buf, xhdr_buf_len);
    xhdr_buf_len = 0;

    hand_made h;
    harness::write_file(h.path,
                        entry("././@PaxHeader", 'x', records) + entry("short", '0', "hello") + end_blocks());
    EXPECT_EQ(records.substr(0, 21), "21 hdrcharset=BINARY\n");
    for (const char *peer : {"tar", "bsdtar"}) {
        SCOPED_TRACE(peer);
        harness::temp_dir out;
        ASSERT_EQ(harness::shell(std::string("cd ") + out.path + " && " + peer + " -xf " + h.path), 0);
        std::string file = out / byte_name;
        EXPECT_EQ(harness::read_file(file), "hello");
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    }
    harness::temp_dir out;
    std::string listing = out / "list";
    ASSERT_EQ(harness::shell("tar --numeric-owner -tvf " + h.path + " > " + listing), 0);
    EXPECT_NE(harness::read_file(listing).find("3000000000/"), std::string::npos)
        << harness::read_file(listing);
}
