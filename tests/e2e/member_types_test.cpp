// Members whose type the layouts used to read apart: a type letter no layout
// knows (or mode type bits of none in cpio), and a member whose name ends in
// "/". Every layout extracts them as tar and bsdtar do, and the members after
// them with them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;
using sample::count_of;

namespace {

// A header of the layout: its magic, and for the xustar layout the access
// and change times where ustar has its prefix.
struct layout {
    const char *label;
    std::string magic;
    bool own_times;
};

const layout layouts[] = {
    {"ustar", USTAR_MAGIC, false},
    {"GNU", GNU_MAGIC, false},
    {"xustar", USTAR_MAGIC, true},
    {"old", "", false},
};

tar_header header_in(const layout &l, const std::string &name, char type)
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.mode = 0644;
    h.mtime = 1700000000;
    h.magic = l.magic;
    if (l.own_times)
        h.prefix = std::string(131, '\0') + "00000000000" + std::string(1, '\0') + "00000000000";
    return h;
}

std::string member_in(const layout &l, const std::string &name, char type, const std::string &data = "")
{
    return tar_member(header_in(l, name, type), data);
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file's bytes, or a mark where no file stands (a row goes on).
std::string contents(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_file(path) : "(no file)";
}

}  // namespace

// 'I' too, but in the own layouts that define it (xustar here) as a meta
// member, which has no data.
TEST(MemberTypes, UnknownTypeLetterIsExtractedAsARegularFile)
{
    for (const layout &l : layouts)
        for (char letter : {'Z', 'I'}) {
            if (l.own_times && letter == 'I')
                continue;
            SCOPED_TRACE(std::string(l.label) + " " + letter);
            temp_dir dir;
            write_file(dir / "a.tar",
                       member_in(l, "f", letter, "zdata") + member_in(l, "after", '0', "after") + tar_end());
            make_dir(dir / "x");
            run_result r = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
            EXPECT_EQ(r.status, 0) << r.err;
            char warning[64];
            snprintf(warning, sizeof warning, "WARNING: Archive contains unknown typeflag '%c' (0x%02X).\n",
                     letter, (unsigned)letter);
            EXPECT_EQ(count_of(r.err, warning), 1u) << r.err;
            EXPECT_EQ(contents(dir / "x/f"), "zdata");
            EXPECT_EQ(contents(dir / "x/after"), "after");
        }
}

// A cpio member whose mode type bits name no file type is a regular file
// too (as bsdtar makes it), said with its name.
TEST(MemberTypes, CpioMemberOfAnUnknownFileTypeIsARegularFile)
{
    for (uint64_t type : {0170000, 0}) {
        SCOPED_TRACE(type);
        cpio_header f;
        f.name = std::string("f", 2);
        f.mode = type | 0640;
        cpio_header after;
        after.name = std::string("after", 6);
        after.ino = 2;
        temp_dir dir;
        write_file(dir / "a.cpio",
                   pad_record(cpio_member(cpio_kind::newc, f, "fdata") +
                              cpio_member(cpio_kind::newc, after, "after") + cpio_trailer(cpio_kind::newc)));
        make_dir(dir / "x");
        run_result r = run_program("dusket", {"-id", "-I", dir / "a.cpio"}, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        char warning[80];
        snprintf(warning, sizeof warning,
                 "WARNING: 'f' has the unknown file type 0%06o; taken as a regular file.\n", (unsigned)type);
        EXPECT_EQ(count_of(r.err, warning), 1u) << r.err;
        EXPECT_EQ(contents(dir / "x/f"), "fdata");
        struct stat st;
        ASSERT_EQ(lstat((dir / "x/f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(contents(dir / "x/after"), "after");
    }
}

TEST(MemberTypes, MetaMemberOfAnOwnLayoutHasNoData)
{
    tar_header meta = header_in(layouts[2], "f", 'I');
    meta.size = 5;
    temp_dir dir;
    write_file(dir / "a.tar",
               tar_header_bytes(meta) + member_in(layouts[2], "after", '0', "after") + tar_end());
    run_result r = run_program("welmot", {"-tf", dir / "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f\nafter\n");
    EXPECT_EQ(r.err.find("typeflag"), std::string::npos) << r.err;
}

// Its data (a writer put some behind it) is stepped over: the members after
// it are read.
TEST(MemberTypes, RegularMemberNamedWithAFinalSlashIsADirectory)
{
    const std::string data(700, 'd');
    std::vector<std::pair<std::string, std::string>> rows;
    for (const layout &l : layouts) {
        if (l.magic.empty()) {
            // The old layout's writers gave such a directory the size of its
            // directory file, and no data: nothing is stepped over.
            std::string sized = member_in(l, "dir/", '0');
            put_field(sized, tarf::size, octal_field(1024, 12));
            seal_tar(sized);
            rows.push_back({l.label, sized + member_in(l, "dir/file", '0', "below")});
            continue;
        }
        for (const std::string &behind : {std::string(), data})
            rows.push_back(
                {l.label, member_in(l, "dir/", '0', behind) + member_in(l, "dir/file", '0', "below")});
    }
    tar_header pax_header;
    pax_header.name = "PaxHeader/d";
    pax_header.type = 'x';
    rows.push_back({"pax path", pax_member(pax_record("path", "dir/"), pax_header) +
                                    member_in(layouts[0], "d", '0', data) +
                                    member_in(layouts[0], "dir/file", '0', "below")});
    for (const auto &[label, archive] : rows) {
        SCOPED_TRACE(label);
        temp_dir dir;
        write_file(dir / "a.tar", archive + tar_end());
        make_dir(dir / "x");
        run_result r = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_directory(dir / "x/dir"));
        EXPECT_EQ(contents(dir / "x/dir/file"), "below");
    }
}

// Solaris tar writes an ACL member ('A', the ACL as text) before each file
// and directory, named as its member: the one of a directory ends in "/"
// and has data. tar reads it as a file of an unknown type, bsdtar as the
// ACL of the member after it; both read every member after it, and so does
// every command line here, which warns of the letter.
TEST(MemberTypes, SolarisAclMembersOfDirectoriesAreSteppedOver)
{
    const std::string file_acl("01000004\0user::rw-,group::r--,mask:r--,other:r--", 49);
    const std::string dir_acl("01000004\0user::rwx,group::r-x,mask:r-x,other:r-x", 49);
    const layout &l = layouts[0];
    temp_dir dir;
    write_file(dir / "acl.tar", member_in(l, "f", 'A', file_acl) + member_in(l, "f", '0', "fdata") +
                                    member_in(l, "d/", 'A', dir_acl) + member_in(l, "d/", '5') +
                                    member_in(l, "g", 'A', file_acl) + member_in(l, "g", '0', "gdata") +
                                    tar_end());
    struct reader {
        const char *name;
        std::vector<std::string> args;
    } readers[] = {
        {"welmot", {"-xf", dir / "acl.tar"}},
        {"pelkis", {"xf", dir / "acl.tar"}},
        {"ronth", {"-r", "-f", dir / "acl.tar"}},
    };
    for (const reader &rd : readers) {
        SCOPED_TRACE(rd.name);
        std::string x = dir / (std::string("x-") + rd.name);
        make_dir(x);
        run_result r = run_program(rd.name, rd.args, {.cwd = x});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "WARNING: Archive contains unknown typeflag 'A' (0x41).\n"), 3u) << r.err;
        EXPECT_EQ(contents(x + "/f"), "fdata");
        EXPECT_TRUE(is_directory(x + "/d"));
        EXPECT_EQ(contents(x + "/g"), "gdata");
    }
    run_result listed = run_program("welmot", {"-tf", dir / "acl.tar"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "f\nf\nd/\nd/\ng\ng\n");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    EXPECT_EQ(sample::shell_in(dir.path, "tar -tf acl.tar > tar.out 2>&1"), 0);
    EXPECT_EQ(read_file(dir / "tar.out"), listed.out);
    EXPECT_EQ(sample::shell_in(dir.path, "bsdtar -tf acl.tar > bsdtar.out 2>&1"), 0);
    EXPECT_EQ(read_file(dir / "bsdtar.out"), "f\nd/\ng\n");
}

// Only a regular member is made a directory by its final slash: a symbolic
// link or a FIFO keeps its type, in the old layout too (as in the peers).
TEST(MemberTypes, OtherMembersNamedWithAFinalSlashKeepTheirType)
{
    for (const layout &l : layouts)
        for (char type : {'2', '6'}) {
            SCOPED_TRACE(std::string(l.label) + " " + type);
            tar_header h = header_in(l, "dir/", type);
            if (type == '2')
                h.linkname = "target";
            temp_dir dir;
            write_file(dir / "a.tar", tar_member(h, "") + member_in(l, "after", '0', "after") + tar_end());
            make_dir(dir / "x");
            run_result r = run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = dir / "x"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(is_directory(dir / "x/dir"));
            struct stat st;
            EXPECT_EQ(lstat((dir / "x/dir").c_str(), &st), 0);
            if (type == '2') {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
            EXPECT_EQ(contents(dir / "x/after"), "after");
        }
}
