// A name or link name that an archive gives but that cannot be taken (longer
// than the host allows, empty, a NUL inside a pax value) makes its member
// refused: said, counted, its data stepped over, never made under the name
// in its header.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"

using namespace harness;

namespace {

tar_header fields(const std::string &name, char type, const std::string &link = "", bool gnu = false)
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.mtime = 1700000000;
    h.linkname = link;
    h.magic = gnu ? GNU_MAGIC : USTAR_MAGIC;
    return h;
}

// A ustar header with the atime and ctime fields that tell the xustar layout.
tar_header xustar_fields(const std::string &name, char type)
{
    tar_header h = fields(name, type);
    h.prefix = std::string(131, '\0') + "00000000000" + std::string(1, '\0') + "00000000000";
    return h;
}

// A ustar header block ("ustar  " magic for the GNU layout) and its data.
std::string member(const std::string &name, char type, const std::string &data = "",
                   const std::string &link = "", bool gnu = false)
{
    return tar_member(fields(name, type, link, gnu), data);
}

// An old header (no magic) and its data.
std::string old_member(const std::string &name, char type, const std::string &data = "")
{
    tar_header h = fields(name, type);
    h.magic = "";
    return tar_member(h, data);
}

std::string pax(const std::string &keyword, const std::string &value)
{
    return pax_member(pax_record(keyword, value), fields("PaxHeader", 'x'));
}

std::string gnu_long(char type, const std::string &text)
{
    return gnu_long_member(type, text, fields("", type));
}

// A GNU sparse member whose extension flag is set though its map (one run,
// three empty slots) needs no extension block: its data follows the header.
std::string sparse_flagged_without_block(const std::string &name, const std::string &data)
{
    std::string m = member(name, 'S', data, "", true);
    put_field(m, tarf::gnu_sparse, gnu_sparse_map({{0, data.size()}}));
    put_field(m, tarf::gnu_isextended, "\1");
    put_field(m, tarf::gnu_realsize, octal_field(data.size(), 12));
    seal_tar(m);
    return m;
}

const std::string END = tar_end();
const std::string LONG_DOCS = "docs/" + std::string(4091, 'a');  // 4096 bytes: one past the host's bound

std::string newc(const std::string &name, const std::string &data)
{
    cpio_header h;
    h.name = name + '\0';
    return cpio_member(cpio_kind::newc, h, data);
}

struct damaged_row {
    const char *what;
    std::string archive;  // a damaged member, then "after" with "ok"
    const char *message;
    bool damage = false;  // counted as damage, else as a name too long
};

}  // namespace

TEST(DamagedNames, MembersWhoseNamesCannotBeTakenAreSkipped)
{
    std::string after = member("after", '0', "ok");
    std::string after_gnu = member("after", '0', "ok", "", true);
    std::string data(700, 'x');  // two blocks the skip must step over
    const std::string too_long =
        "Name too long at block 0: its name is 4096 bytes long, more than 4095; skipped.";
    const std::string link_too_long =
        "Name too long at block 0: its link name is 4096 bytes long, more than 4095; skipped.";
    damaged_row rows[] = {
        {"pax path", pax("path", LONG_DOCS) + member("short", '0', data) + after + END, too_long.c_str()},
        {"pax linkpath, symlink",
         pax("linkpath", LONG_DOCS) + member("evil", '2', "", "/etc/shadow") + after + END,
         link_too_long.c_str()},
        {"pax linkpath, hard link",
         pax("linkpath", LONG_DOCS) + member("evil", '1', "", "/etc/shadow") + after + END,
         link_too_long.c_str()},
        {"pax path with a NUL",
         pax("path", std::string("ok\0/../x", 8)) + member("short", '0', data) + after + END,
         "Damaged member at block 0: its name holds a NUL byte; skipped.", true},
        {"GNU long name", gnu_long('L', LONG_DOCS) + member("short", '0', data, "", true) + after_gnu + END,
         too_long.c_str()},
        {"newc name", newc(LONG_DOCS, data) + newc("after", "ok") + cpio_trailer(cpio_kind::newc),
         too_long.c_str()},
        {"GNU long name, empty",
         gnu_long('L', std::string("\0docs", 5)) + member("short", '0', data, "", true) + after_gnu + END,
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"GNU long name, empty, after a path record (xustar)",
         pax_member(pax_record("path", "named"), xustar_fields("././@PaxHeader", 'x')) +
             tar_member(xustar_fields("././@LongLink", 'L'), "") +
             tar_member(xustar_fields("short", '0'), data) + tar_member(xustar_fields("after", '0'), "ok") +
             END,
         "Long name too long (0) ignored.", true},
        {"newc name, empty", newc("", data) + newc("after", "ok") + cpio_trailer(cpio_kind::newc),
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"newc name, NUL first",
         newc(std::string("\0docs", 5), data) + newc("after", "ok") + cpio_trailer(cpio_kind::newc),
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"ustar name empty", member("", '0', data) + after + END,
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"GNU name empty", member("", '0', data, "", true) + after_gnu + END,
         "Damaged member at block 0: its name is empty; skipped.", true},
        // Its first byte is NUL, as an end block's is.
        {"old name empty", old_member("", '0', data) + old_member("after", '0', "ok") + END,
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"old name empty, a directory", old_member("", '5') + old_member("after", '0', "ok") + END,
         "Damaged member at block 0: its name is empty; skipped.", true},
        {"GNU long link",
         gnu_long('K', LONG_DOCS) + member("evil", '2', "", "/etc/shadow", true) + after_gnu + END,
         link_too_long.c_str()},
        // Its data is stepped over from the block after the header.
        {"GNU long name, sparse member flagged for a block it lacks",
         gnu_long('L', LONG_DOCS) + sparse_flagged_without_block("short", data) + after_gnu + END,
         too_long.c_str()},
    };
    for (const damaged_row &row : rows) {
        SCOPED_TRACE(row.what);
        temp_dir dir;
        write_file(dir / "a.tar", row.archive);
        make_dir(dir / "x");
        run_result x = run_program("welmot", {"-xf", "../a.tar"}, {.cwd = dir / "x"});
        EXPECT_EQ(x.status, 254) << x.err;
        EXPECT_NE(x.err.find(row.message), std::string::npos) << x.err;
        EXPECT_NE(x.err.find(row.damage ? "Name too long 0," : "Name too long 1,"), std::string::npos)
            << x.err;
        EXPECT_EQ(x.err.find("Damaged archive parts stepped over: 1.\n") != std::string::npos, row.damage)
            << x.err;
        // Only the member after it was made.
        EXPECT_EQ(read_file(dir / "x/after"), "ok");
        EXPECT_FALSE(exists(dir / "x/short"));
        EXPECT_FALSE(exists(dir / "x/evil"));
        EXPECT_FALSE(exists(dir / "x/docs"));

        run_result t = run_program("welmot", {"-tvf", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(t.status, 254) << t.err;
        EXPECT_NE(t.err.find(row.message), std::string::npos) << t.err;
        EXPECT_EQ(t.out.find("short"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("evil"), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("after"), std::string::npos) << t.out;
    }
}

// A link name matters only to a link: another member given a link name it
// cannot take (by its extended header, or by a GNU long link name before it)
// is made all the same, as the peers make it.
TEST(DamagedNames, LinkNameOfAMemberThatIsNoLinkIsIgnored)
{
    const std::string long_link(5000, 'l');
    struct row {
        const char *what;
        std::string archive;
        const char *made;  // the path the member makes
    } rows[] = {
        {"file, linkpath of 5000 bytes", pax("linkpath", long_link) + member("reg", '0', "data") + END,
         "reg"},
        {"directory, linkpath with a NUL",
         pax("linkpath", std::string("a\0b", 3)) + member("dir/", '5') + END, "dir"},
        {"file, GNU long link name of 5000 bytes",
         gnu_long('K', long_link) + member("reg", '0', "data", "", true) + END, "reg"},
        {"file, empty GNU long link name", gnu_long('K', "") + member("reg", '0', "data", "", true) + END,
         "reg"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        write_file(dir / "a.tar", pad_record(r.archive));
        for (const char *program : {"welmot", "tar", "bsdtar"}) {
            SCOPED_TRACE(program);
            std::string out = dir / (std::string("x-") + program);
            make_dir(out);
            int status;
            if (std::string(program) == "welmot") {
                run_result x = run_program("welmot", {"-xf", "../a.tar"}, {.cwd = out});
                EXPECT_EQ(sample::count_of(x.err, "\n"), 1u) << x.err;  // the size line alone
                status = x.status;
            } else if (find_peer(program).empty()) {
                continue;
            } else {
                status = sample::shell_in(out, std::string(program) + " -xf ../a.tar 2>/dev/null");
            }
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(exists(out + "/" + r.made));
        }
    }
    temp_dir dir;
    write_file(dir / "a.tar", pad_record(rows[0].archive));
    run_result t = run_program("welmot", {"-xf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(read_file(dir / "reg"), "data");
}

// A GNU long name ends at its first NUL, whatever follows up to the
// member's size (the shape of Go's test archive gnu-long-nul.tar: size 161).
TEST(DamagedNames, GnuLongNameEndsAtItsFirstNul)
{
    std::string digits;
    while (digits.size() < 149)
        digits += "0123456789";
    digits.resize(149);
    std::string text = std::string("0123456789\0", 11) + digits;  // and the builder's NUL: 161 bytes
    temp_dir dir;
    write_file(dir / "a.tar", gnu_long('L', text) + member("short", '0', "data", "", true) + END);
    make_dir(dir / "x");
    run_result x = run_program("welmot", {"-xf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(dir / "x/0123456789"), "data");
    run_result t = run_program("welmot", {"-tf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "0123456789\n");
}

// A peer's archive of a tree deeper than the host allows: every member too
// deep is reported, the rest is extracted, nothing is made under a cut name.
TEST(DamagedNames, PeerArchiveOfATreeTooDeep)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    std::string top = "d" + std::string(199, 'd'), path = top;
    for (int i = 1; i < 21; i++)
        path += "/" + std::string(200, (char)('a' + i));  // 4220 bytes
    write_file(dir / (path + "/x"), "x");
    write_file(dir / (top + "/near"), "near");
    ASSERT_EQ(sample::shell_in(dir.path, "tar --format=posix -cf deep.tar " + top), 0);
    make_dir(dir / "o");
    run_result x = run_program("welmot", {"-xf", "../deep.tar"}, {.cwd = dir / "o"});
    EXPECT_EQ(x.status, 254) << x.err;
    // The deepest directory (4220 and its "/"), and x.
    EXPECT_EQ(sample::count_of(x.err, "bytes long, more than 4095; skipped."), 2u) << x.err;
    EXPECT_NE(x.err.find("its name is 4222 bytes long"), std::string::npos) << x.err;
    EXPECT_NE(x.err.find("Name too long 2,"), std::string::npos) << x.err;
    EXPECT_EQ(read_file(dir / ("o/" + top + "/near")), "near");
    EXPECT_TRUE(exists(dir / ("o/" + path.substr(0, path.rfind('/')))));
    EXPECT_FALSE(exists(dir / ("o/" + path)));
    run_result t = run_program("welmot", {"-tf", "deep.tar"}, {.cwd = dir.path});
    EXPECT_EQ(t.status, 254);
    EXPECT_EQ(t.out.find("/x"), std::string::npos);
}
