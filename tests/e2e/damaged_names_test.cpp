// A name or link name that an archive gives but that cannot be taken (too
// long for the name buffers, a NUL inside) makes its member damaged: said,
// counted, its data stepped over, never made under the name in its header.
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

// A ustar header block ("ustar  " magic for the GNU layout) and its data.
std::string member(const std::string &name, char type, const std::string &data = "",
                   const std::string &link = "", bool gnu = false)
{
    return tar_member(fields(name, type, link, gnu), data);
}

std::string pax(const std::string &keyword, const std::string &value)
{
    return pax_member(pax_record(keyword, value), fields("PaxHeader", 'x'));
}

std::string gnu_long(char type, const std::string &text)
{
    return gnu_long_member(type, text, fields("", type));
}

const std::string END = tar_end();
const std::string LONG_DOCS = "docs/" + std::string(1100, 'a');  // 1105 bytes

struct damaged_row {
    const char *what;
    std::string archive;  // a damaged member, then "after" with "ok"
    const char *message;
};

}  // namespace

TEST(DamagedNames, MembersWhoseNamesCannotBeTakenAreSkipped)
{
    std::string after = member("after", '0', "ok");
    std::string after_gnu = member("after", '0', "ok", "", true);
    std::string data(700, 'x');  // two blocks the skip must step over
    const std::string too_long =
        "Damaged member at block 0: its name is 1105 bytes long, more than 1024; skipped.";
    const std::string link_too_long =
        "Damaged member at block 0: its link name is 1105 bytes long, more than 1024; skipped.";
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
         "Damaged member at block 0: its name holds a NUL byte; skipped."},
        {"GNU long name", gnu_long('L', LONG_DOCS) + member("short", '0', data, "", true) + after_gnu + END,
         too_long.c_str()},
        {"GNU long link",
         gnu_long('K', LONG_DOCS) + member("evil", '2', "", "/etc/shadow", true) + after_gnu + END,
         link_too_long.c_str()},
    };
    for (const damaged_row &row : rows) {
        SCOPED_TRACE(row.what);
        temp_dir dir;
        write_file(dir / "a.tar", row.archive);
        make_dir(dir / "x");
        run_result x = sample::run_vesk("welmot", dir / "x", {"-xf", "../a.tar"});
        EXPECT_EQ(x.status, 254) << x.err;
        EXPECT_NE(x.err.find(row.message), std::string::npos) << x.err;
        EXPECT_NE(x.err.find("Name too long 1,"), std::string::npos) << x.err;
        // Only the member after it was made.
        EXPECT_EQ(read_file(dir / "x/after"), "ok");
        EXPECT_FALSE(exists(dir / "x/short"));
        EXPECT_FALSE(exists(dir / "x/evil"));
        EXPECT_FALSE(exists(dir / "x/docs"));

        run_result t = sample::run_vesk("welmot", dir.path, {"-tvf", "a.tar"});
        EXPECT_EQ(t.status, 254) << t.err;
        EXPECT_NE(t.err.find(row.message), std::string::npos) << t.err;
        EXPECT_EQ(t.out.find("short"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("evil"), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("after"), std::string::npos) << t.out;
    }
}

// A peer's archive of a tree deeper than the names these programs take:
// every member too deep is reported, nothing is made under a cut name.
TEST(DamagedNames, PeerArchiveOfATreeTooDeep)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    std::string d(180, 'd'), path = d;
    for (int i = 0; i < 5; i++)
        path += "/" + d;  // 1085 bytes
    write_file(dir / (path + "/x"), "x");
    write_file(dir / (path + "/y"), "y");
    ASSERT_EQ(sample::shell_in(dir.path, "tar --format=posix -cf deep.tar " + d), 0);
    make_dir(dir / "o");
    run_result x = sample::run_vesk("welmot", dir / "o", {"-xf", "../deep.tar"});
    EXPECT_EQ(x.status, 254) << x.err;
    EXPECT_NE(x.err.find("its name is 1087 bytes long, more than 1024; skipped."), std::string::npos)
        << x.err;
    EXPECT_NE(x.err.find("Name too long 3,"), std::string::npos) << x.err;  // the deepest directory too
    EXPECT_EQ(harness::shell("test -z \"$(find " + sample::quote(dir / "o") + " -type f)\""), 0);
    run_result t = sample::run_vesk("welmot", dir.path, {"-tf", "deep.tar"});
    EXPECT_EQ(t.status, 254);
    EXPECT_EQ(t.out.find("/x"), std::string::npos);
}
