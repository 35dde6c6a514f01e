// Incremental restore: the inode map over the members of a dump, the symbol
// table across runs, and its failures. Tables live in temporary directories.
#include "engine/ops/restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/xftype.h"
#include "tests/harness/harness.h"

namespace {

using namespace std::string_literals;
using testing::HasSubstr;

class Restore : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string table = dir / "vesk-symtable";

    void SetUp() override
    {
        clear_imap();
        symtable_path = table.c_str();
    }
    void TearDown() override
    {
        clear_imap();
        symtable_path = "vesk-symtable";
    }

    std::string path(const std::string &rel) { return dir / rel; }

    // Reads the table into a fresh map; returns what went to standard error.
    std::string reread()
    {
        clear_imap();
        testing::internal::CaptureStderr();
        read_symtable();
        return testing::internal::GetCapturedStderr();
    }
};

struct member {
    std::string name;
    uint64_t ino;
    int filetype = FTYPE_FILE;
    std::string dir_list = {};  // marker, name, zero byte per entry
    std::vector<uint64_t> dir_inos = {};
};

file_info info_of(member &m)
{
    file_info info = {};
    info.f_name = m.name.data();
    info.f_ino = m.ino;
    info.f_filetype = m.filetype;
    if (!m.dir_list.empty()) {
        info.f_dir = m.dir_list.data();
        info.f_dirlen = static_cast<int>(m.dir_list.size());
    }
    if (!m.dir_inos.empty()) {
        info.f_dirinos = m.dir_inos.data();
        info.f_dirents = static_cast<int>(m.dir_inos.size());
    }
    return info;
}

// One member through extraction: registered, made on disk, recorded.
void extract(member m, bool make = true)
{
    file_info info = info_of(m);
    imap_register_old(&info);
    if (info.f_filetype == FTYPE_DIR)
        imap_dir_hook(&info);
    if (make && m.filetype == FTYPE_DIR)
        harness::make_dir(m.name);
    else if (make)
        harness::write_file(m.name, "data");
    imap_record_new(&info);
}

uint64_t inode_of(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string describe(const imap_node *n)
{
    return std::string(n->name) + " " + std::to_string(n->old_ino) + " " + std::to_string(n->new_ino) +
           (n->flags & IMAP_DIRECTORY ? " D" : "");
}

std::vector<std::string> nodes()
{
    std::vector<std::string> out;
    for (const imap_node *n = imap_head; n; n = n->next)
        out.push_back(describe(n));
    return out;
}

std::string entry_list(const std::vector<std::string> &names)
{
    std::string list;
    for (const std::string &n : names)
        list += '\1' + n + '\0';
    return list + '\0';
}

TEST_F(Restore, DirectoryMembersAndTheirEntries)
{
    std::string d = path("d");
    extract({d + "/", 500, FTYPE_DIR, entry_list({"x", "y", "z"}), {11, 12, 13}});
    EXPECT_EQ(nodes(), (std::vector<std::string>{d + "/z 13 0", d + "/y 12 0", d + "/x 11 0",
                                                 d + " 500 " + std::to_string(inode_of(d)) + " D"}));
    // The name with and without its slash finds the same node.
    EXPECT_EQ(imap_find((d + "/").c_str()), imap_find(d.c_str()));
    EXPECT_EQ(imap_find((d + "/x/").c_str()), imap_find((d + "/x").c_str()));
    EXPECT_EQ(imap_find(path("nothing").c_str()), nullptr);

    // An entry that already has an old inode keeps it; new entries get theirs.
    extract({d + "/x", 11});
    extract({d, 500, FTYPE_DIR, entry_list({"x", "w"}), {99, 14}});
    EXPECT_EQ(imap_find((d + "/x").c_str())->old_ino, 11u);
    EXPECT_EQ(imap_find((d + "/w").c_str())->old_ino, 14u);
}

// Lists from an archive are not trusted: only entries inside the list that
// have an inode number are taken, and an empty name is no entry.
TEST_F(Restore, DirectoryListsAreBounded)
{
    member fewer_inos{path("a"), 1, FTYPE_DIR, entry_list({"p", "q"}), {21}};
    extract(fewer_inos);
    EXPECT_EQ(imap_find((path("a") + "/q").c_str()), nullptr);
    EXPECT_EQ(imap_find((path("a") + "/p").c_str())->old_ino, 21u);

    member unterminated{path("b"), 2, FTYPE_DIR, "\1ok\0\1cut"s, {31, 32}};
    extract(unterminated);
    EXPECT_NE(imap_find((path("b") + "/ok").c_str()), nullptr);
    EXPECT_EQ(imap_find((path("b") + "/cut").c_str()), nullptr);

    member empty_name{path("c"), 3, FTYPE_DIR, entry_list({"", "r"}), {41, 42}};
    extract(empty_name);
    EXPECT_EQ(imap_find(path("c").c_str())->old_ino, 3u);
    EXPECT_EQ(imap_find((path("c") + "/r").c_str())->old_ino, 42u);

    member no_inos{path("e"), 4, FTYPE_DIR, entry_list({"s"}), {}};
    extract(no_inos);
    EXPECT_EQ(imap_find((path("e") + "/s").c_str()), nullptr);
}

TEST_F(Restore, SameFileTwiceAndFailedStatus)
{
    std::string f = path("f");
    extract({f, 700});
    uint64_t first = inode_of(f);
    // Made again under a new inode (the old one still held by a link).
    ASSERT_EQ(link(f.c_str(), path("keep").c_str()), 0);
    ASSERT_EQ(unlink(f.c_str()), 0);
    extract({f, 701});
    EXPECT_NE(inode_of(f), first);
    EXPECT_EQ(nodes(), (std::vector<std::string>{f + " 700 " + std::to_string(inode_of(f))}));

    // Nothing made: the new inode is 0.
    extract({path("never"), 800}, false);
    EXPECT_EQ(imap_find(path("never").c_str())->new_ino, 0u);
}

// The map of one run is written, read by the next (whose echo on standard
// error is the table itself), extended by a dump in which a file was renamed
// and another removed, and survives a second cycle whole.
TEST_F(Restore, MapAcrossTwoRuns)
{
    extract({path("a"), 1001});
    extract({path("b"), 1002});
    extract({path("d"), 1003, FTYPE_DIR, entry_list({"a", "b"}), {1001, 1002}});
    write_symtable();
    std::string written = harness::read_file(table);
    std::string d_record = "D 1003\t" + std::to_string(inode_of(path("d"))) + "\t" + path("d") + '\0' + '\n';
    EXPECT_THAT(written, HasSubstr(d_record));
    std::vector<std::string> run1 = nodes();
    ASSERT_EQ(run1.size(), 5u);

    // Each cycle reverses the order; the directory flag is not read back.
    std::string echo = reread();
    std::vector<std::string> reversed(run1.rbegin(), run1.rend());
    for (std::string &s : reversed)
        if (s.ends_with(" D"))
            s.resize(s.size() - 2);
    EXPECT_EQ(nodes(), reversed);
    write_symtable();
    EXPECT_EQ(harness::read_file(table), echo);

    // Dump 2: "a" renamed to "a2" (same old inode), "b" removed.
    ASSERT_EQ(rename(path("a").c_str(), path("a2").c_str()), 0);
    ASSERT_EQ(unlink(path("b").c_str()), 0);
    extract({path("a2"), 1001});
    write_symtable();
    reread();
    std::vector<std::string> run2 = nodes();
    EXPECT_EQ(run2.size(), 6u);
    EXPECT_EQ(imap_find(path("a2").c_str())->old_ino, 1001u);
    EXPECT_EQ(imap_find(path("a2").c_str())->new_ino, inode_of(path("a2")));
    EXPECT_EQ(imap_find(path("b").c_str())->old_ino, 1002u);
    EXPECT_EQ(imap_find(path("a").c_str())->old_ino, 1001u);

    // No temporary file is left beside the table.
    EXPECT_EQ(harness::shell("test $(ls -a '" + dir.path + "' | grep -c symtable) = 1"), 0);
}

TEST_F(Restore, TableFormatAndLimits)
{
    // Inode numbers of all 64 bits come back as they went out.
    imap_add("big", UINT64_MAX, uint64_t{1} << 63, IMAP_DIRECTORY);
    imap_add("tab\tand\nnewline", 7, 8, 0);
    write_symtable();
    EXPECT_EQ(harness::read_file(table),
              "  7\t8\ttab\tand\nnewline\0\n"s + "D -1\t-9223372036854775808\tbig\0\n"s);
    reread();
    EXPECT_EQ(nodes(), (std::vector<std::string>{"big 18446744073709551615 9223372036854775808",
                                                 "tab\tand\nnewline 7 8"}));

    // A name too long for a record is refused, not cut.
    clear_imap();
    imap_add(std::string(3000, 'n').c_str(), 1, 2, 0);
    imap_add("short", 3, 4, 0);
    testing::internal::CaptureStderr();
    write_symtable();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Name too long"));
    reread();
    EXPECT_EQ(nodes(), (std::vector<std::string>{"short 3 4"}));

    // Reading a record keeps size - 1 characters and drops the rest.
    char data[] = "abcdef\0gh";
    FILE *f = fmemopen(data, 9, "r");
    char buf[4];
    EXPECT_EQ(read_symtable_record(f, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(read_symtable_record(f, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "gh");
    EXPECT_EQ(read_symtable_record(f, buf, sizeof buf), -1);
    fclose(f);
}

TEST_F(Restore, MissingEmptyAndMalformedTables)
{
    std::string err = reread();
    EXPECT_THAT(err, HasSubstr("Cannot open '" + table + "'.\n"));
    EXPECT_THAT(err, HasSubstr("No such file or directory"));
    EXPECT_EQ(imap_head, nullptr);

    // An empty table: an empty map, written back with this run's records only.
    harness::write_file(table, "");
    EXPECT_EQ(reread(), "");
    imap_add("x", 1, 2, 0);
    write_symtable();
    EXPECT_EQ(harness::read_file(table), "  1\t2\tx\0\n"s);

    const struct {
        std::string text;
        const char *message;
    } bad[] = {
        {" 1\t2\tname\0x"s, "Missing newline at end of record\\.\n"},
        {" 1\t2\tname\0"s, "Missing newline at end of record\\.\n"},
        {" 1 2\tname\0\n"s, "Missing TAB after old ino\\.\n"},
        {" 1\t2x\tname\0\n"s, "Missing TAB after NEW ino\\.\n"},
        {" 99999999999999999999\t2\tn\0\n"s, "Missing TAB after old ino\\.\n"},
    };
    for (const auto &c : bad) {
        harness::write_file(table, c.text);
        clear_imap();
        EXPECT_EXIT(read_symtable(), testing::ExitedWithCode(255), c.message);
    }
}

// A link in the table's place is neither read through nor written through.
TEST_F(Restore, LinksAreNotFollowed)
{
    std::string target = path("elsewhere");
    harness::write_file(target, " 5\t6\tfrom-target\0\n"s);
    harness::make_symlink(target, table);
    std::string err = reread();
    EXPECT_THAT(err, HasSubstr("Cannot open '" + table + "'."));
    EXPECT_EQ(imap_head, nullptr);

    imap_add("mine", 1, 2, 0);
    write_symtable();
    EXPECT_EQ(harness::read_file(target), " 5\t6\tfrom-target\0\n"s);
    struct stat st;
    ASSERT_EQ(lstat(table.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(harness::read_file(table), "  1\t2\tmine\0\n"s);

    // A table that cannot be made is reported and nothing else happens.
    std::string nowhere = path("missing/vesk-symtable");
    symtable_path = nowhere.c_str();
    testing::internal::CaptureStderr();
    write_symtable();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Cannot create '" + nowhere + "'.\n"));
}

}  // namespace
