// The hard-link table: later names of a file become hard-link members, the
// links never met are reported at the end, files are told apart by their full
// device and inode numbers.
#include "engine/ops/lhash.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/format/cpiohdr.h"
#include "engine/io/cpioio.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// Gives each case an empty hard-link table with creation mode on. The destructor clears the table
// again, so names recorded in one case never make a name in a later case look like a second link
// to the same file.
struct table_env : env {
    table_env()
    {
        clear_link_table();
        // Creation mode is on because the missing-links report stays empty when not creating, as
        // the "not creating" row of MissingLinksAndNamesGivenTwice shows.
        opt_create = 1;
    }
    ~table_env() { clear_link_table(); }
};

// A name of the file dev/ino with the given link count.
member_record linked(const std::string &name, uint64_t dev, uint64_t ino, uint64_t nlink, int64_t size = 5)
{
    member_record m(name, size);
    m.info.f_dev = dev;
    m.info.f_ino = ino;
    m.info.f_nlink = nlink;
    return m;
}

// Writes one name the way the archiving code does: header, hard-link table,
// then the member (data only for a file of its own). False when left out.
bool archive_name(member_record &m, const std::string &data)
{
    file_info *info = m.bind();
    tar_header_block own;
    // The header may be written from own or from another block that take_header_block returns, so
    // every later step uses the returned pointer, never &own.
    tar_header_block *block = take_header_block(info, &own);
    // The name and the header fields are filled before the table is consulted, so that
    // track_hard_link can turn the header of a later name into a link.
    if (!name_to_tcb(info, block) || !fill_header_from_info(info, block))
        return false;
    // Only names of files with more than one link go through the table. A true return means an
    // earlier name with the same device and inode is already recorded.
    bool linked = info->f_nlink > 1 && track_hard_link(info->f_name, info->f_namelen, info, block);
    // A true return whose type did not become a hard link is a name the table could not store as a
    // link. One example is a first name too long for the ustar link field in LongFirstNames.
    if (linked && info->f_xftype != XFT_HARDLINK)
        return false;
    // For crc headers the check is the plain byte sum of the data. For example, "data\n" gives
    // 100+97+116+97+10 = 420.
    if (hdrtype == HT_CRC && info->f_filetype == FTYPE_FILE) {
        // The sum the archiving code takes from the open file.
        uint32_t sum = 0;
        for (unsigned char c : data)
            sum += c;
        info->f_flags |= FI_CPIO_CRC;
        set_cpio_check(block->bytes, sum);
    }
    // Every name gets a header. Only a name that did not become a link gets its data copied, which
    // is why link members read back empty.
    write_member_header(block, info);
    if (!linked) {
        memory_source src = {data.data(), (int64_t)data.size()};
        copy_data_to_archive(info, memory_read_cb, &src, 0, "reading");
    }
    return true;
}

// Returns what report_missing_links printed to stderr, captured around the call.
std::string report()
{
    testing::internal::CaptureStderr();
    report_missing_links();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(HardLinks, ThreeNamesOneFileInEveryTarLayout)
{
    // The same three-name run is repeated in each tar header layout, each with a fresh table and
    // output.
    for (header_type type : {HT_USTAR, HT_GNU, HT_VESK, HT_XVESK, HT_TAR}) {
        SCOPED_TRACE(header_type_name(type));
        table_env t;
        open_output(t.path, type);
        // Three names of device 7, inode 42 with link count 3, so every link is met and nothing
        // should be reported missing.
        member_record a = linked("a", 7, 42, 3), b = linked("b", 7, 42, 3), c = linked("sub/c", 7, 42, 3);
        ASSERT_TRUE(archive_name(a, "data\n"));
        ASSERT_TRUE(archive_name(b, "data\n"));
        ASSERT_TRUE(archive_name(c, "data\n"));
        EXPECT_EQ(b.info.f_xftype, XFT_HARDLINK);
        // The link member's recorded size is zero because its data is stored once, with "a".
        EXPECT_EQ(b.info.f_rsize, 0);
        EXPECT_STREQ(b.info.f_lname, "a");
        // The real numbers are kept in the record.
        EXPECT_EQ(c.info.f_dev, 7u);
        EXPECT_EQ(c.info.f_ino, 42u);
        close_output();
        // Creation mode is set again before the report, because the report stays empty unless
        // creating.
        opt_create = 1;
        EXPECT_EQ(report(), "");
        EXPECT_EQ(problem_counters.missing_links, 0);
        std::vector<read_member> got = read_back(t.path);
        ASSERT_EQ(got.size(), 3u);
        // The first name reads back as a regular file with the data. The other two read back as
        // links to "a" with no data.
        EXPECT_EQ(got[0].info.f_xftype, XFT_REGULAR);
        EXPECT_EQ(got[0].data, "data\n");
        for (int i : {1, 2}) {
            EXPECT_EQ(got[(size_t)i].info.f_xftype, XFT_HARDLINK);
            EXPECT_EQ(got[(size_t)i].lname, "a");
            EXPECT_EQ(got[(size_t)i].data, "");
        }
        // Member "a" takes a 512-byte header at 0 and its data block at 512, so "b" starts at
        // 1024. Offset 156 there is the tar typeflag, where '1' marks a hard link. The 12 bytes at
        // 124 are the size field, holding zero in the form each layout writes.
        std::string file = harness::read_file(t.path);
        EXPECT_EQ(file[512 * 2 + 156], '1');
        EXPECT_EQ(file.substr(512 * 2 + 124, 12),
                  type == HT_USTAR || type == HT_XVESK ? "00000000000 " : "          0 ");
    }
}

TEST(HardLinks, PeersSeeTheLinks)
{
    // Both peers must be installed, since GNU tar lists the archive and bsdtar extracts it.
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    table_env t;
    open_output(t.path, HT_USTAR);
    member_record a = linked("a", 7, 42, 2), b = linked("b", 7, 42, 2);
    ASSERT_TRUE(archive_name(a, "data\n"));
    ASSERT_TRUE(archive_name(b, "data\n"));
    close_output();
    std::string listing = shell_output("tar -tvf " + t.path);
    EXPECT_NE(listing.find(" b link to a\n"), std::string::npos) << listing;
    harness::temp_dir out;
    ASSERT_EQ(harness::shell("cd " + out.path + " && bsdtar -xf " + t.path), 0);
    struct stat sa, sb;
    ASSERT_EQ(stat((out / "a").c_str(), &sa), 0);
    ASSERT_EQ(stat((out / "b").c_str(), &sb), 0);
    // Equal inode numbers after extraction show that bsdtar made "b" a hard link to "a", not a
    // copy.
    EXPECT_EQ(sa.st_ino, sb.st_ino);
    EXPECT_EQ(harness::read_file(out / "b"), "data\n");
}

TEST(HardLinks, MissingLinksAndNamesGivenTwice)
{
    // Each row gives the names met in order, their shared link count, the creation flag, the
    // expected missing-links report, the expected below-zero message and the expected missing
    // count.
    struct row {
        const char *label;
        std::vector<std::string> names;
        uint64_t nlink;
        int create;
        std::string report;
        std::string below_zero;
        int missing;
    } rows[] = {
        {"two of three", {"a", "b"}, 3, 1, "Missing links to 'a'.\n", "", 1},
        {"one of two", {"a"}, 2, 1, "Missing links to 'a'.\n", "", 1},
        {"not creating", {"a"}, 2, 0, "", "", 0},
        {"all three", {"a", "b", "c"}, 3, 1, "", "", 0},
        {"two links, three names", {"a", "b", "a"}, 2, 1, "", "a: Linkcount below zero (-1)\n", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        table_env t;
        opt_create = r.create;
        use_format(HT_USTAR);
        testing::internal::CaptureStderr();
        std::vector<member_record> names;
        for (const std::string &n : r.names)
            names.push_back(linked(n, 1, 9, r.nlink));
        for (member_record &m : names) {
            tar_header_block block = {};
            file_info *info = m.bind();
            ASSERT_TRUE(name_to_tcb(info, &block));
            ASSERT_TRUE(fill_header_from_info(info, &block));
            // Every name after the first finds the file already recorded, so it must come back
            // true and become a link. In the last row there are 2 links but three names, so the
            // count goes to 2 - 3 = -1 and is reported as below zero.
            bool seen = &m != &names[0];
            EXPECT_EQ(track_hard_link(info->f_name, info->f_namelen, info, &block), seen);
            EXPECT_EQ(info->f_xftype, seen ? XFT_HARDLINK : XFT_REGULAR);
        }
        std::string err = testing::internal::GetCapturedStderr();
        // Tracking writes to stderr only in the row that expects the below-zero message.
        EXPECT_EQ(err.empty(), r.below_zero.empty()) << err;
        if (!r.below_zero.empty()) {
            EXPECT_NE(err.find(r.below_zero), std::string::npos) << err;
        }
        std::string got = report();
        EXPECT_EQ(got.empty(), r.report.empty()) << got;
        if (!r.report.empty()) {
            EXPECT_NE(got.find(r.report), std::string::npos) << got;
        }
        // The missing count counts files, one in each row that leaves links unmet, and
        // any_problems follows it.
        EXPECT_EQ(problem_counters.missing_links, r.missing);
        EXPECT_EQ(any_problems(), r.missing > 0);
    }
}

// The bucket comes from a 32-bit sum; the full 64-bit numbers decide.
TEST(HardLinks, FullDeviceAndInodeNumbersDecide)
{
    // The four pairs all give 6 when their low 32 bits are added (1+5, 1+5, 1+5, 0+6). Each first
    // name must therefore be told apart from the others by the full numbers alone.
    table_env t;
    use_format(HT_USTAR);
    struct file {
        uint64_t dev, ino;
    } files[] = {{1, 5}, {1, 0x100000005ull}, {0x100000001ull, 5}, {0x200000000ull, 6}};
    for (const file &f : files) {
        member_record m = linked("first", f.dev, f.ino, 2);
        tar_header_block block = {};
        EXPECT_FALSE(track_hard_link("first", 5, m.bind(), &block)) << f.dev << " " << f.ino;
    }
    // In the second pass each pair must find its own first name and no other.
    for (const file &f : files) {
        member_record m = linked("second", f.dev, f.ino, 2);
        tar_header_block block = {};
        EXPECT_TRUE(track_hard_link("second", 6, m.bind(), &block)) << f.dev << " " << f.ino;
    }
    EXPECT_EQ(report(), "");
}

TEST(HardLinks, LongFirstNames)
{
    // The first name is 121 characters long, more than the 100-byte link field of a ustar header.
    std::string first = std::string(60, 'p') + "/" + std::string(60, 'n');
    struct row {
        header_type type;
        bool left_out;
        uint32_t flags, xflags;
    } rows[] = {
        {HT_USTAR, true, 0, 0},
        {HT_GNU, false, FI_LONG_LINK, 0},
        {HT_PAX, false, 0, XFLAG_LINKPATH},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        table_env t;
        use_format(r.type);
        member_record a = linked(first, 3, 3, 2), b = linked("b", 3, 3, 2);
        tar_header_block block = {};
        EXPECT_FALSE(track_hard_link(first.c_str(), (uint32_t)first.size(), a.bind(), &block));
        testing::internal::CaptureStderr();
        // The second name is the lookup that produces the link, or the "Link name too long."
        // message for ustar.
        EXPECT_TRUE(track_hard_link("b", 1, b.bind(), &block));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(b.info.f_xftype, r.left_out ? XFT_REGULAR : XFT_HARDLINK);
        EXPECT_EQ(b.info.f_flags & FI_LONG_LINK, r.flags);
        EXPECT_EQ(b.info.f_xflags & XFLAG_LINKPATH, r.xflags);
        if (r.left_out) {
            EXPECT_NE(err.find(first + ": Link name too long.\n"), std::string::npos) << err;
            EXPECT_EQ(problem_counters.name_too_long, 1);
        } else {
            // Where the link is kept, the header's link field holds the first 99 characters of the
            // first name.
            EXPECT_EQ(std::string(block.ustar.linkname, 99), first.substr(0, 99));
        }
    }
    // The long link of a GNU archive comes back whole.
    REQUIRE_PEER("tar");
    // The GNU round trip checks that the long link name comes back whole, both in reading and in
    // the peer's listing.
    table_env t;
    open_output(t.path, HT_GNU);
    member_record a = linked(first, 3, 3, 2), b = linked("b", 3, 3, 2);
    ASSERT_TRUE(archive_name(a, "xxxxx"));
    ASSERT_TRUE(archive_name(b, "xxxxx"));
    close_output();
    EXPECT_EQ(read_back(t.path)[1].lname, first);
    EXPECT_NE(shell_output("tar -tvf " + t.path).find(" b link to " + first + "\n"), std::string::npos);
}

TEST(HardLinks, DirectoriesAndDebugStatistics)
{
    table_env t;
    use_format(HT_USTAR);
    opt_debug = 1;
    opt_dir_hardlinks = 1;
    // Directories "d" and "e" share inode 77 on device 0 with 3 links. File "f" has 2 links but
    // only one name is met.
    member_record dir("d", 0, XFT_DIRECTORY), again("e", 0, XFT_DIRECTORY), file = linked("f", 2, 8, 2);
    dir.info.f_nlink = again.info.f_nlink = 3;
    dir.info.f_ino = again.info.f_ino = 77;
    tar_header_block block = {};
    // With opt_dir_hardlinks set, directories go through the table too, so "e" becomes a link to
    // "d".
    EXPECT_FALSE(track_hard_link("d", 1, dir.bind(), &block));
    EXPECT_TRUE(track_hard_link("e", 1, again.bind(), &block));
    EXPECT_FALSE(track_hard_link("f", 1, file.bind(), &block));
    std::string err = report();
    // Directories never miss links; the file does.
    EXPECT_NE(err.find("Missing links to 'f'.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("'d'"), std::string::npos) << err;
    // The debug statistics count two entries, the directory and the file, spread over two of 256
    // buckets.
    EXPECT_NE(err.find("entries: 2 hashents: 2/256 maxlen: 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("hardlinks total: 2 linked dirs: 1/1 linked files: 1 \n"), std::string::npos) << err;
    // With directory hard links off, the statistics line takes the form starting with
    // "hardlinks:".
    opt_dir_hardlinks = 0;
    err = report();
    EXPECT_NE(err.find("hardlinks: 2 hashents: 2/256 maxlen: 1\n"), std::string::npos) << err;
}

// Many linked files: the table grows, so no lookup walks a long list.
TEST(HardLinks, ManyFilesKeepShortLists)
{
    table_env t;
    use_format(HT_USTAR);
    opt_debug = 1;
    // The files are 20000 inodes on device 4: 1000, 1003, 1006 and so on. The first pass records
    // them all and the second pass finds each one.
    constexpr int FILES = 20000;
    tar_header_block block = {};
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < FILES; i++) {
            member_record m = linked("n" + std::to_string(i), 4, (uint64_t)1000 + (uint64_t)i * 3, 2);
            ASSERT_EQ(track_hard_link(m.name.c_str(), (uint32_t)m.name.size(), m.bind(), &block), pass == 1)
                << i;
            if (pass == 1) {
                // Both passes use the name "n"+i for the same inode, so the link target is the
                // member's own name.
                ASSERT_STREQ(m.info.f_lname, m.name.c_str());
            }
        }
    }
    std::string err = report();
    int entries = 0, used = 0, buckets = 0, longest = 0;
    size_t at = err.find("hardlinks: ");
    ASSERT_NE(at, std::string::npos) << err;
    // The four numbers are read from the statistics line: entries, used buckets, total buckets and
    // longest chain.
    ASSERT_EQ(sscanf(err.c_str() + at, "hardlinks: %d hashents: %d/%d maxlen: %d", &entries, &used, &buckets,
                     &longest),
              4);
    EXPECT_EQ(entries, FILES);
    // For 20000 entries the table must have at least 10000 buckets and no chain longer than 8.
    EXPECT_GE(buckets, FILES / 2);
    EXPECT_LE(longest, 8);
}

// odc names both members of a linked file with the same made-up numbers and
// gives the data once; asc and crc write every name whole with one link.
TEST(HardLinks, CpioFormats)
{
    struct row {
        header_type type;
        bool linked;
    } rows[] = {{HT_ODC, true}, {HT_ASC, false}, {HT_CRC, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        table_env t;
        open_output(t.path, r.type);
        // Two names of device 7, inode 42 with 2 links, written in each cpio layout.
        member_record a = linked("a", 7, 42, 2), b = linked("b", 7, 42, 2);
        ASSERT_TRUE(archive_name(a, "data\n"));
        ASSERT_TRUE(archive_name(b, "data\n"));
        close_output();
        std::string file = harness::read_file(t.path);
        if (r.linked) {
            // header 76, "a" and NUL, 5 data bytes; then the second header.
            for (size_t at : {(size_t)0, (size_t)83}) {
                // In the 76-byte odc headers, the device and inode fields (12 characters from
                // offset 6) are equal in both members, and the link field at 36 reads 2.
                EXPECT_EQ(file.substr(at + 6, 12), "052525000001") << at;
                EXPECT_EQ(file.substr(at + 36, 6), "000002") << at;
            }
            // The odc file-size field at 65 holds 5 for "a" and 0 for "b", whose data is not
            // repeated.
            EXPECT_EQ(file.substr(65, 11), "00000000005");
            EXPECT_EQ(file.substr(83 + 65, 11), "00000000000");
        } else {
            // header 110, "a" and NUL, 5 data bytes, 3 bytes of alignment.
            for (size_t at : {(size_t)0, (size_t)120}) {
                // In the 110-byte newc-style headers, the link field at 38 reads 1 and the size
                // field at 54 reads 5 in both members.
                EXPECT_EQ(file.substr(at + 38, 8), "00000001") << at;
                EXPECT_EQ(file.substr(at + 54, 8), "00000005") << at;
            }
        }
        // The table is emptied so that reading back starts with no entries left over from writing.
        clear_link_table();
        std::vector<read_member> got = read_back(t.path, true);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].data, "data\n");
        // Only the odc second member reads back with typeflag '1'. The others carry their data
        // again.
        EXPECT_EQ(got[1].info.f_typeflag == '1', r.linked);
        EXPECT_EQ(got[1].data, r.linked ? "" : "data\n");
        if (r.linked) {
            EXPECT_EQ(got[1].lname, "a");
        }
        // The cpio peer is optional, so the extraction check is skipped when it is absent.
        if (harness::find_peer("cpio").empty())
            continue;
        harness::temp_dir out;
        int status = 0;
        EXPECT_EQ(shell_output("cd " + out.path + " && cpio -id --quiet < " + t.path, &status), "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(harness::read_file(out / "a"), "data\n");
        EXPECT_EQ(harness::read_file(out / "b"), "data\n");
        struct stat sa, sb;
        ASSERT_EQ(stat((out / "a").c_str(), &sa), 0);
        ASSERT_EQ(stat((out / "b").c_str(), &sb), 0);
        // The extracted files share an inode only for odc.
        EXPECT_EQ(sa.st_ino == sb.st_ino, r.linked);
    }
}
