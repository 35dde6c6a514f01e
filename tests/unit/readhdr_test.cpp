// The reading road: recognising archives, next headers, member data and long
// names, on archives made by the peers and on damaged ones.
#include "engine/io/readhdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format/detect.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/fromhdr.h"
#include "engine/io/longnames.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

namespace {

using rtest::read_member;

struct read_result {
    header_type type = 0;
    std::vector<read_member> members;
};

// Opens path as the archive of a listing and reads every member with its data.
read_result read_archive(const std::string &path, bool with_data = true)
{
    opt_list = 1;
    signed_checksums = 0;
    rtest::open_input(path);
    read_result r;
    r.members = rtest::read_members({.data = with_data});
    r.type = hdrtype;
    rtest::close_input();
    return r;
}

// A small tree for the peers to archive.
struct tree {
    harness::temp_dir dir;
    tree()
    {
        harness::write_file(dir / "src/a.txt", "alpha\n");
        harness::write_file(dir / "src/big", std::string(70000, 'b') + "end");
        harness::make_dir(dir / "src/sub");
        harness::make_symlink("a.txt", dir / "src/link");
        harness::set_mtime(dir / "src/a.txt", 1000000000);
    }
    std::string make(const std::string &command, const std::string &out)
    {
        std::string path = dir / out;
        EXPECT_EQ(harness::shell("cd " + dir.path + "/src && " + command + " > " + path), 0) << command;
        return path;
    }
};

// The tar layouts a header can take: its magic, and for the xustar layout
// the access and change times where ustar has its prefix.
struct layout_row {
    const char *label;
    header_type type;
    std::string magic;
    bool own_times;
};

const layout_row tar_layouts[] = {
    {"v7", HT_UNKNOWN_TAR, "", false},
    {"ustar", HT_USTAR, harness::USTAR_MAGIC, false},
    {"GNU", HT_GNU, harness::GNU_MAGIC, false},
    {"xustar", HT_XUSTAR, harness::USTAR_MAGIC, true},
};

std::string member_in(const layout_row &l, const std::string &name, char type, const std::string &data = "")
{
    harness::tar_header h;
    h.name = name;
    h.type = type;
    h.magic = l.magic;
    if (l.own_times)
        h.prefix = std::string(131, '\0') + "00000000000" + std::string(1, '\0') + "00000000000";
    return harness::tar_member(h, data);
}

}  // namespace

TEST(ReadHeaders, PeerTarFormatsReadBack)
{
    REQUIRE_PEER("tar");
    struct row {
        const char *format;
        header_type type;
    } rows[] = {{"v7", HT_UNKNOWN_TAR}, {"oldgnu", HT_GNU}, {"gnu", HT_GNU}, {"ustar", HT_USTAR}};
    tree t;
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        std::string path =
            t.make(std::string("tar --format=") + r.format + " -cf - a.txt big sub link", "t.tar");
        read_result got = read_archive(path);
        EXPECT_EQ(got.type, r.type);
        ASSERT_EQ(got.members.size(), 4u);
        const read_member *a = rtest::find_member(got.members, "a.txt");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->data, "alpha\n");
        EXPECT_EQ(a->info.f_mtime, 1000000000);
        EXPECT_EQ(a->info.f_mode, 0644u);
        const read_member *big = rtest::find_member(got.members, "big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->data, std::string(70000, 'b') + "end");
        const read_member *sub = rtest::find_member(got.members, "sub/");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->info.f_xftype, XFT_DIRECTORY);
        const read_member *link = rtest::find_member(got.members, "link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->info.f_xftype, XFT_SYMLINK);
        EXPECT_EQ(link->lname, "a.txt");
    }
}

TEST(ReadHeaders, RecognisesEveryPeerFormat)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("cpio");
    struct row {
        const char *command;
        header_type type;
    } rows[] = {
        {"tar --format=posix -cf - a.txt", HT_PAX},
        {"bsdtar --format=ustar -cf - a.txt", HT_USTAR},
        {"bsdtar --format=pax -cf - a.txt", HT_PAX},
        {"echo a.txt | cpio -o -H newc 2>/dev/null", HT_ASC},
        {"echo a.txt | cpio -o -H crc 2>/dev/null", HT_CRC},
        {"echo a.txt | cpio -o -H odc 2>/dev/null", HT_CPIO},
        {"echo a.txt | cpio -o -H bin 2>/dev/null", HT_BIN},
    };
    tree t;
    for (const row &r : rows) {
        SCOPED_TRACE(r.command);
        std::string data = harness::read_file(t.make(r.command, "x"));
        ASSERT_GE(data.size(), 512u);
        EXPECT_EQ(detect_header_type((const unsigned char *)data.data(), false), r.type);
    }
}

TEST(ReadHeaders, ByteSwappedArchiveReadsNormally)
{
    REQUIRE_PEER("tar");
    tree t;
    std::string path = t.make("tar --format=ustar -cf - a.txt big", "t.tar");
    std::string data = harness::read_file(path);
    swap_byte_pairs(data.data(), (int64_t)data.size());
    harness::write_file(path, data);
    read_result got = read_archive(path);
    EXPECT_EQ(got.type, -HT_USTAR);
    ASSERT_EQ(got.members.size(), 2u);
    EXPECT_EQ(got.members[0].name, "a.txt");
    EXPECT_EQ(got.members[0].data, "alpha\n");
    EXPECT_EQ(got.members[1].data, std::string(70000, 'b') + "end");
}

TEST(ReadHeaders, GnuLongNamesAndLinksReadBackWhole)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    std::string deep = std::string(150, 'd') + "/" + std::string(200, 'f');
    std::string target = std::string(300, 't');
    harness::write_file(dir / ("src/" + deep), "deep\n");
    harness::make_symlink(target, dir / "src/longlink");
    std::string path = dir / "t.tar";
    ASSERT_EQ(
        harness::shell("cd " + dir.path + "/src && tar --format=gnu -cf " + path + " " + deep + " longlink"),
        0);
    read_result got = read_archive(path);
    ASSERT_EQ(got.members.size(), 2u);
    EXPECT_EQ(got.members[0].name, deep);
    EXPECT_EQ(got.members[0].data, "deep\n");
    EXPECT_EQ(got.members[1].name, "longlink");
    EXPECT_EQ(got.members[1].lname, target);
}

namespace {

// A one-member GNU archive with a long-name member of the given data size.
std::string long_name_archive(int64_t size)
{
    auto header = [](const std::string &name, char typeflag, int64_t sz) {
        harness::tar_header h;
        h.name = name;
        h.type = typeflag;
        h.size = sz;
        h.magic = harness::GNU_MAGIC;
        return harness::tar_header_bytes(h);
    };
    std::string s = header("././@LongName", 'L', size);
    if (size > 0)
        s += harness::pad_blocks(std::string((size_t)size - 1, 'n') + '\0');
    s += header("short", '0', 0);
    s += std::string(1024 * 9, '\0');
    return s;
}

}  // namespace

TEST(ReadHeaders, LongNameLimits)
{
    // A long name that cannot be taken (too long, or empty) leaves a refused
    // member: the name in its header ("short") is not its name, so it is not
    // read at all. Only a name too long counts as one; an empty name is
    // damage, said once as such.
    struct row {
        int64_t size;
        const char *message, *damage;
        bool too_long;
    } rows[] = {
        {4096, nullptr, nullptr, false},
        {4097, "Long name too long (4097) ignored.",
         "Name too long at block 0: its name is 4096 bytes long, more than 4095; skipped.", true},
        {0, nullptr, "Damaged member at block 0: its name is empty; skipped.", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.size);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", long_name_archive(r.size));
        int before = problem_counters.name_too_long;
        int damaged_before = problem_counters.damaged;
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar");
        std::string err = testing::internal::GetCapturedStderr();
        if (r.damage == nullptr) {
            ASSERT_EQ(got.members.size(), 1u);
            EXPECT_EQ(got.members[0].name, std::string(4095, 'n'));
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(got.members.size(), 0u);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), r.message ? 2 : 1) << err;
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        }
        EXPECT_NE(err.find(r.damage), std::string::npos) << err;
        EXPECT_EQ(problem_counters.name_too_long, before + (r.too_long ? 1 : 0));
        EXPECT_EQ(problem_counters.damaged, damaged_before + (r.too_long ? 0 : 1));
    }
}

namespace {

// Runs a read of the archive bytes in a child; returns what it printed.
void expect_read_ends(const std::string &bytes, int status, const std::string &message)
{
    harness::temp_dir dir;
    harness::write_file(dir / "t.tar", bytes);
    std::string path = dir / "t.tar";
    EXPECT_EXIT(
        {
            read_archive(path, false);
            exit(7);
        },
        testing::ExitedWithCode(status), message);
}

std::string ustar_of(const std::string &name, const std::string &data)
{
    harness::temp_dir dir;
    harness::write_file(dir / name, data);
    harness::shell("cd " + dir.path + " && tar --format=ustar -cf t.tar " + name);
    return harness::read_file(dir / "t.tar");
}

}  // namespace

TEST(ReadHeadersDeathTest, RefusalsAndDamage)
{
    REQUIRE_PEER("tar");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string good = ustar_of("f", std::string(1000, 'x'));
    std::string bad_sum = good;
    bad_sum[0] = 'g';
    std::string bar(512, '\0');
    bar[65] = 'V';
    memset(&bar[48], ' ', 8);
    tar_header_block bb;
    memcpy(bb.bytes, bar.data(), 512);
    snprintf(&bar[48], 8, "%06o", (unsigned)bar_header_checksum(&bb));
    bar[48 + 6] = ' ';
    struct row {
        std::string bytes;
        int status;
        const char *message;
    } rows[] = {
        {std::string(1024, 'z'), 255, "Unknown archive type \\(neither tar, nor bar/cpio\\)\\."},
        {bar + std::string(512, '\0'), 255, "Can't handle bar archives \\(yet\\)\\."},
        {good.substr(0, 512) + bad_sum.substr(0, 512) + good.substr(512), 255, ""},
        {good.substr(0, 1024), 255, "Tar file too small \\(amount: 0 bytes\\)\\."},
        {good.substr(0, 1536), 7, "Hard EOF on input, first EOF block is missing\\."},
        {good.substr(0, 2048), 7, "Incorrect EOF, second EOF block is missing\\."},
        {std::string(10240, '\0'), 7, "^$"},
        // After a lone zero block, a block that is no header with a header
        // after it: the block is damage, as ever.
        {good.substr(0, 1536) + std::string(1023, '\0') + "\n" + good, 255, "Checksum error at: 4: "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        expect_read_ends(r.bytes, r.status, r.message);
    }
}

TEST(ReadHeadersDeathTest, ChecksumErrorNamesItsBlock)
{
    REQUIRE_PEER("tar");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string a = ustar_of("f", std::string(600, 'x'));
    std::string damaged = a.substr(0, 1536) + a.substr(0, 512) + std::string(1024, '\0');
    damaged[1536 + 10] = 'Q';
    expect_read_ends(damaged, 255, "Checksum error at: 3: 0[0-7]+ should be 0[0-7]+\\.");
}

TEST(ReadHeaders, BaseTwoFiftySixTimesOutsideTheSignedRangeAreDamage)
{
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int c : b)
            s += (char)c;
        return s;
    };
    const int64_t int64_max = INT64_MAX, int64_min = INT64_MIN;
    struct row {
        std::string field;  // the 12 bytes of the mtime field
        int64_t mtime;
    } rows[] = {
        {bytes({0x80, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), int64_max},
        {bytes({0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 0},
        {bytes({0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), 0},
        {std::string(12, '\xff'), -1},
        {bytes({0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}), int64_min},
        {bytes({0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 0},
        {bytes({0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 0},
    };
    for (const row &r : rows) {
        std::string tar = ustar_of("f", "x");
        tar.replace(harness::tarf::mtime.offset, 12, r.field);
        harness::seal_tar(tar);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", tar);
        read_result got = read_archive(dir / "t.tar");
        ASSERT_EQ(got.members.size(), 1u);
        EXPECT_EQ(got.members[0].info.f_mtime, r.mtime) << testing::PrintToString(r.field);
    }
}

TEST(ReadHeaders, IgnoreZerosReadsConcatenatedArchives)
{
    REQUIRE_PEER("tar");
    std::string a = ustar_of("a", "one");
    std::string b = ustar_of("b", "two");
    harness::temp_dir dir;
    harness::write_file(dir / "t.tar", a + b);
    opt_ignore_zeros = 1;
    testing::internal::CaptureStderr();
    read_result got = read_archive(dir / "t.tar");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.members.size(), 2u);
    EXPECT_EQ(got.members[1].name, "b");
    EXPECT_EQ(got.members[1].data, "two");
    EXPECT_NE(err.find("EOF Block at: 3 ignored."), std::string::npos) << err;
}

// In the old layout, as in the others, only a block of zero bytes is an end
// block: a lone one before more members is said and passed, and a header
// whose name is empty (its first byte NUL) is a damaged member.
TEST(ReadHeaders, OldLayoutEndsAtZeroBlocksOnly)
{
    auto old = [](const std::string &name, const std::string &data) {
        harness::tar_header h;
        h.name = name;
        h.mtime = 1700000000;
        h.magic = "";
        return harness::tar_member(h, data);
    };
    struct row {
        const char *label;
        std::string archive;
        std::vector<std::string> names;
        const char *said;
    } rows[] = {
        {"end blocks", old("a", "one") + harness::tar_end() + old("b", "two"), {"a"}, ""},
        {"a lone zero block",
         old("a", "one") + std::string(512, '\0') + old("b", "two") + harness::tar_end(),
         {"a", "b"},
         "WARNING: Partial (single block) EOF detected.\n"},
        {"a name that is empty",
         old("a", "one") + old("", "zz") + old("b", "two") + harness::tar_end(),
         {"a", "b"},
         "Damaged member at block 2: its name is empty; skipped.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", harness::pad_record(r.archive));
        problem_counters = {};
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LE(got.type, HT_TAR);  // read by the old layout's rules
        std::vector<std::string> names;
        for (const rtest::read_member &m : got.members)
            names.push_back(m.name);
        EXPECT_EQ(names, r.names);
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
        EXPECT_EQ(problem_counters.damaged, *r.said == 'D' ? 1 : 0);
    }
}

// After a lone zero block, blocks that are no header up to the end of the
// input end the archive at the zero block (a Java archiver leaves a block of
// NUL bytes ending in a newline there): the warning, no damage, whether the
// record is padded, the input ends with the block or more such blocks follow.
TEST(ReadHeaders, NoHeaderAfterALoneZeroBlockEndsTheArchive)
{
    const std::string zero(512, '\0'), newline = std::string(511, '\0') + "\n";
    struct row {
        const char *label;
        std::string trailer;
        bool padded;
    } rows[] = {
        {"a newline block, the record padded", zero + newline, true},
        {"a newline block ending the input", zero + newline, false},
        {"text to the end", zero + std::string(3 * 512, 't'), false},
    };
    for (const layout_row &l : {tar_layouts[1], tar_layouts[2]})
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(l.label) + ", " + r.label);
            std::string archive = member_in(l, "a", '0', "adata") + r.trailer;
            harness::temp_dir dir;
            harness::write_file(dir / "t.tar", r.padded ? harness::pad_record(archive) : archive);
            problem_counters = {};
            testing::internal::CaptureStderr();
            read_result got = read_archive(dir / "t.tar");
            std::string err = testing::internal::GetCapturedStderr();
            ASSERT_EQ(got.members.size(), 1u) << err;
            EXPECT_EQ(got.members[0].data, "adata");
            EXPECT_EQ(got.type, l.type);
            EXPECT_NE(err.find("WARNING: Partial (single block) EOF detected.\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("Checksum error"), std::string::npos) << err;
            EXPECT_EQ(problem_counters.damaged, 0);
        }
}

// A zero block read first settles no layout: the first header after it
// does, as the first block would have, so that a ustar header keeps its
// prefix (with -i past an end block too), and a layout that the command
// line names and the header has is no surprise.
TEST(ReadHeaders, ZeroBlockReadFirstSettlesNoLayout)
{
    harness::tar_header h;
    h.name = "f";
    h.prefix = "pre/fix";
    const std::string ustar = harness::tar_member(h, "fdata"), zero(512, '\0');
    h.magic = harness::GNU_MAGIC;
    h.prefix = "";
    const std::string gnu = harness::tar_member(h, "fdata");
    struct row {
        const char *label;
        std::string archive;
        bool ignore_zeros;
        header_type forced, type;
        const char *name;
    } rows[] = {
        {"one zero block", zero + ustar, false, 0, HT_USTAR, "pre/fix/f"},
        {"an end block, -i", zero + zero + ustar, true, 0, HT_USTAR, "pre/fix/f"},
        {"ustar named", zero + ustar, false, HT_USTAR, HT_USTAR, "pre/fix/f"},
        {"GNU", zero + gnu, false, 0, HT_GNU, "f"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", harness::pad_record(r.archive + harness::tar_end()));
        opt_list = 1;
        opt_ignore_zeros = r.ignore_zeros;
        testing::internal::CaptureStderr();
        rtest::open_input(dir / "t.tar", 20, r.forced);
        std::vector<rtest::read_member> members = rtest::read_members();
        header_type type = hdrtype;
        rtest::close_input();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(members.size(), 1u) << err;
        EXPECT_EQ(members[0].name, r.name);
        EXPECT_EQ(members[0].data, "fdata");
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(err.find("Found"), std::string::npos) << err;
    }
}

TEST(MemberData, WrittenFilesHoldTheExactBytes)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    std::string content;
    for (int i = 0; i < 30000; i++)
        content += (char)(i * 7);
    std::string archive = ustar_of("f", content);
    harness::write_file(dir / "t.tar", archive);
    opt_archive_names[0] = (dir / "t.tar").c_str();
    std::string path = dir / "t.tar";
    opt_archive_names[0] = path.c_str();
    init_archive_buffer(3);  // records end inside the member's data
    open_archive();
    tar_header_block block;
    char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
    file_info info = {};
    info.f_header = &block;
    info.f_name = name;
    info.f_lname = lname;
    ASSERT_EQ(read_next_header(&block), 0);
    ASSERT_EQ(fill_info_from_header(&block, &info), 0);
    std::string out = dir / "out";
    FILE *stream = fopen(out.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(write_file_data(stream, &info));
    EXPECT_EQ(harness::read_file(out), content);
    EXPECT_EQ(read_next_header(&block), -1);
    close_archive();
    release_archive_buffer();
}

TEST(LongNames, PrefixSplitKeepsTheLeadingSlash)
{
    setprops(HT_USTAR);
    struct row {
        std::string name;
        int at;
    } rows[] = {
        {std::string(30, 'p') + "/" + std::string(89, 'n'), 30},
        {"/" + std::string(120, 'n'), -1},                         // no split at the leading "/"
        {std::string(10, 'p') + "/" + std::string(109, 'n'), -1},  // the rest does not fit
    };
    testing::internal::CaptureStderr();
    for (const row &r : rows)
        EXPECT_EQ(split_prefix_name(r.name.c_str(), (int64_t)r.name.size(), 0), r.at) << r.name;
    testing::internal::GetCapturedStderr();
}

TEST(ReadHeaders, CpioArchiveShorterThanABlock)
{
    REQUIRE_PEER("bsdtar");
    tree t;
    for (const char *format : {"newc", "cpio"}) {
        SCOPED_TRACE(format);
        std::string path = t.dir / "t.cpio";
        ASSERT_EQ(harness::shell("cd " + t.dir.path + "/src && bsdtar --format=" + format + " -cf " + path +
                                 " a.txt"),
                  0);
        ASSERT_LT(harness::read_file(path).size(), 512u);  // the writer leaves the block unfilled
        read_result got = read_archive(path);
        ASSERT_EQ(got.members.size(), 1u);
        EXPECT_EQ(got.members[0].name, "a.txt");
        EXPECT_EQ(got.members[0].data, "alpha\n");
    }
}

namespace {

harness::tar_header plain_header(const std::string &name, char type, int64_t size)
{
    harness::tar_header h;
    h.name = name;
    h.type = type;
    h.size = size;
    return h;
}

// A member whose size field holds n in base-256.
std::string with_size(std::string member, uint64_t n)
{
    harness::put_field(member, harness::tarf::size, harness::base256_field(n, 12));
    harness::seal_tar(member);
    return member;
}

}  // namespace

// The fuzzer's input: a ustar member whose base-256 size is 2^63 - 1, which
// no rounding to blocks holds. It is a damaged header, as a size beyond the
// signed range is: said, read as 0, and the data block after it is no header.
TEST(ReadHeadersDeathTest, SizeThatCannotBeRoundedIsDamage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string a = harness::tar_member(plain_header("a", '0', 0), "one\n");
    std::string b = harness::tar_member(plain_header("b", '0', 0), "two\n");
    expect_read_ends(with_size(a, INT64_MAX) + b + harness::tar_end(), 255,
                     "Bad size field in header at: 0, read as 0\\.\n.*Checksum error at: 1: ");
}

// The same size where a long name or an extended header gives it: the
// member is damaged or the record is refused, and reading goes on in step.
TEST(ReadHeaders, SizesThatCannotBeRoundedInPreparingMembers)
{
    using harness::pad_blocks;
    std::string after = harness::tar_member(plain_header("b", '0', 0), "two\n") + harness::tar_end();
    harness::tar_header long_name = plain_header("././@LongName", 'L', 0);
    long_name.magic = harness::GNU_MAGIC;
    harness::tar_header gnu_file = plain_header("short", '0', 0);
    gnu_file.magic = harness::GNU_MAGIC;
    std::string records = harness::pax_record("size", "9223372036854775807");
    struct row {
        const char *what;
        std::string bytes;
        const char *message;
        std::vector<std::string> names;
    } rows[] = {
        {"long name",
         with_size(harness::tar_header_bytes(long_name), INT64_MAX) + harness::tar_member(gnu_file, "data") +
             after,
         "Damaged member at block 0: the size of its name cannot be read; skipped.",
         {"b"}},
        {"extended header record",
         harness::pax_member(records, plain_header("PaxHeader/a", 'x', 0)) +
             harness::tar_member(plain_header("a", '0', 0), "one\n") + after,
         "Bad number '9223372036854775807' for 'size' in extended header.",
         {"a", "b"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", r.bytes);
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        std::vector<std::string> names;
        for (const read_member &m : got.members)
            names.push_back(m.name);
        EXPECT_EQ(names, r.names) << err;
        if (!got.members.empty()) {
            EXPECT_EQ(got.members.back().data, "two\n");
        }
    }
}

// A numeric field holding a byte that is no octal digit before the number's
// end (its first blank or NUL after leading blanks) is said once with its
// name, block and text (a byte that cannot be shown escaped) and counted as
// damage; the value stays what the digits before that byte give. The GNU
// layout's atime and ctime that hold no number are absent, not damage.
TEST(ReadHeaders, NumericFieldsWithOtherBytesAreDamage)
{
    auto said = [](const std::string &err) {
        int n = 0;
        for (size_t at = err.find("is not a number"); at != std::string::npos;
             at = err.find("is not", at + 1))
            n++;
        return n;
    };
    struct row {
        harness::tar_field field;
        std::string bytes;
        const char *message;  // null: a clean field
        uint32_t mode;
        int64_t mtime;
        bool gnu = false;
    } rows[] = {
        {harness::tarf::mode, "000x644", "Bad mode field in header at: 0: '000x644' is not a number.\n", 0,
         0},
        {harness::tarf::mtime, "0000000017x",
         "Bad mtime field in header at: 0: '0000000017x' is not a number.\n", 0644, 15},
        {harness::tarf::uid, "12-4", "Bad uid field in header at: 0: '12-4' is not a number.\n", 0644, 0},
        {harness::tarf::mode, "0644\xff", "Bad mode field in header at: 0: '0644\\377' is not a number.\n",
         0644, 0},
        {harness::tarf::mode, std::string("  644 \0\0", 8), nullptr, 0644, 0},
        {harness::tarf::uid, "000000 @", nullptr, 0644, 0},
        {harness::tarf::gnu_atime, "aaaaaaaaaaaa", nullptr, 0644, 0, true},
        {harness::tarf::gnu_ctime, "aaaaaaaaaaaa", nullptr, 0644, 0, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.bytes);
        harness::tar_header h = plain_header("f", '0', 0);
        if (r.gnu)
            h.magic = harness::GNU_MAGIC;
        std::string tar = harness::tar_member(h, "x");
        harness::put_field(tar, r.field, r.bytes);
        harness::seal_tar(tar);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", tar + harness::tar_end());
        int before = problem_counters.damaged;
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.members.size(), 1u);
        EXPECT_EQ(got.members[0].info.f_mode, r.mode);
        EXPECT_EQ(got.members[0].info.f_mtime, r.mtime);
        EXPECT_EQ(got.members[0].data, "x");
        EXPECT_EQ(said(err), r.message ? 1 : 0) << err;
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        }
        EXPECT_EQ(problem_counters.damaged, before + (r.message ? 1 : 0));
    }
    // The text cpio layouts have a digit of their base in every byte of
    // their fields.
    struct cpio_row {
        harness::cpio_kind kind;
        size_t offset;
        std::string bytes;
        const char *message;
        uint32_t mode;
    } cpio_rows[] = {
        {harness::cpio_kind::odc, 18, "100944", "Bad mode field in header at: 0: '100944' is not a number.\n",
         0100},
        {harness::cpio_kind::newc, 6, "zzzzzzzz",
         "Bad ino field in header at: 0: 'zzzzzzzz' is not a number.\n", 0644},
        {harness::cpio_kind::crc, 62, "0000000q",
         "Bad devmajor field in header at: 0: '0000000q' is not a number.\n", 0644},
        {harness::cpio_kind::newc, 6, std::string(8, '\0'),
         "Bad ino field in header at: 0: '\\000\\000\\000\\000\\000\\000\\000\\000' is not a number.\n",
         0644},
    };
    for (const cpio_row &r : cpio_rows) {
        SCOPED_TRACE(r.bytes);
        harness::cpio_header h;
        h.name = std::string("f\0", 2);
        std::string cpio = harness::cpio_member(r.kind, h, "x");
        cpio.replace(r.offset, r.bytes.size(), r.bytes);
        harness::temp_dir dir;
        harness::write_file(dir / "t.cpio", cpio + harness::cpio_trailer(r.kind));
        int before = problem_counters.damaged;
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.cpio");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.members.size(), 1u);
        EXPECT_EQ(got.members[0].info.f_mode, r.mode);
        EXPECT_EQ(said(err), 1) << err;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(problem_counters.damaged, before + 1);
    }
}

// A type letter no layout knows is a regular file in every layout, as the
// peers extract it: its data is the member's, said with a warning.
TEST(ReadHeaders, UnknownTypeLettersAreRegularFilesInEveryLayout)
{
    for (const layout_row &l : tar_layouts) {
        SCOPED_TRACE(l.label);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar", member_in(l, "f", 'Z', "zdata") +
                                               member_in(l, "after", '0', "after") + harness::tar_end());
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.type, l.type);
        ASSERT_EQ(got.members.size(), 2u);
        EXPECT_EQ(got.members[0].info.f_xftype, XFT_REGULAR);
        EXPECT_EQ(got.members[0].data, "zdata");
        EXPECT_EQ(got.members[1].data, "after");
        EXPECT_NE(err.find("WARNING: Archive contains unknown typeflag 'Z' (0x5A).\n"), std::string::npos)
            << err;
    }
}

// A regular member whose name ends in "/" is a directory in every layout,
// whether the name stands in the header, in a pax record or in a GNU long
// name; a link so named stays a link. Its data step
// is the one its type letter gives: data behind a regular, contiguous or
// unknown-letter member (Solaris tar's ACL member 'A' of a directory) is
// stepped over, and the member after it is read; a member typed as a
// directory has none, whatever its size field says.
TEST(ReadHeaders, RegularMembersNamedWithAFinalSlashAreDirectories)
{
    const std::string data(700, 'd');
    struct row {
        std::string label;
        std::string archive;
        uint32_t xftype;
        const layout_row *layout;  // of the member after it
        std::string name = "dir/";
    };
    std::vector<row> rows;
    for (const layout_row &l : tar_layouts) {
        for (char type : {'0', '\0', '7', 'Z', 'A'}) {
            if (l.type != HT_UNKNOWN_TAR) {
                rows.push_back(
                    {std::string(l.label) + " " + type, member_in(l, "dir/", type, data), XFT_DIRECTORY, &l});
                continue;
            }
            // The old layout's writers gave such a directory the size of its
            // directory file, and no data.
            std::string sized = member_in(l, "dir/", type);
            harness::put_field(sized, harness::tarf::size, harness::octal_field(1024, 12));
            harness::seal_tar(sized);
            rows.push_back({std::string(l.label) + " " + type, sized, XFT_DIRECTORY, &l});
        }
        // A link so named stays a link, in the old layout too.
        rows.push_back({l.label, member_in(l, "dir/", '2'), XFT_SYMLINK, &l});
        // The size field of a member typed as a directory announces no data.
        std::string typed = member_in(l, "dir/", '5');
        harness::put_field(typed, harness::tarf::size, harness::octal_field(700, 12));
        harness::seal_tar(typed);
        rows.push_back({std::string(l.label) + " typed", typed, XFT_DIRECTORY, &l});
    }
    rows.push_back(
        {"ustar root", member_in(tar_layouts[1], "/", '0', data), XFT_DIRECTORY, &tar_layouts[1], "/"});
    harness::tar_header pax_header;
    pax_header.name = "PaxHeader/d";
    pax_header.type = 'x';
    rows.push_back({"pax path",
                    harness::pax_member(harness::pax_record("path", "dir/"), pax_header) +
                        member_in(tar_layouts[1], "d", '0', data),
                    XFT_DIRECTORY, &tar_layouts[1]});
    harness::tar_header long_header;
    long_header.magic = harness::GNU_MAGIC;
    rows.push_back(
        {"GNU long name",
         harness::gnu_long_member('L', "dir/", long_header) + member_in(tar_layouts[2], "d", '0', data),
         XFT_DIRECTORY, &tar_layouts[2]});
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        harness::temp_dir dir;
        harness::write_file(dir / "t.tar",
                            r.archive + member_in(*r.layout, "after", '0', "after") + harness::tar_end());
        testing::internal::CaptureStderr();
        read_result got = read_archive(dir / "t.tar", false);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.members.size(), 2u) << err;
        EXPECT_EQ(got.members[0].name, r.name);
        EXPECT_EQ(got.members[0].info.f_xftype, r.xftype);
        EXPECT_EQ(got.members[1].name, "after");
        EXPECT_EQ(err.find("Checksum error"), std::string::npos) << err;
    }
}
