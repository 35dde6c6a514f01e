// Trees archived by welmot in every header type it writes, listed and
// extracted by the peers (tar, bsdtar, and cpio for the cpio types) and by
// welmot itself, and compared with the tree they came from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

// What a header type holds of the tree.
struct format_row {
    const char *type;
    bool specials;    // FIFOs and devices
    bool long_paths;  // a 217-character path that splits at a "/" (prefix field or long names)
    bool long_names;  // a 150-character name without a "/", a 200-character link target
    bool cpio;        // read by cpio and bsdtar, not by tar
    bool links_kept;  // the names of a hard-linked file come back as one file
    bool peer_devs;   // the peers read the device numbers
};

// vesk keeps the prefix of a split name where only its own readers look, and
// its device numbers too: the peers read neither.
// clang-format off
const format_row formats[] = {
    {"tar",     false, false, false, false, true,  true},
    {"vesk",    true,  false, true,  false, true,  false},
    {"welmot",  true,  true,  true,  false, true,  true},
    {"ustar",   true,  true,  false, false, true,  true},
    {"xvesk",   true,  true,  true,  false, true,  true},
    {"xustar",  true,  true,  true,  false, true,  true},
    {"exustar", true,  true,  true,  false, true,  true},
    {"pax",     true,  true,  true,  false, true,  true},
    {"pelkis",  true,  true,  true,  false, true,  true},
    {"bin",     true,  true,  true,  true,  true,  true},
    {"cpio",    true,  true,  true,  true,  true,  true},
    {"odc",     true,  true,  true,  true,  true,  true},
    {"asc",     true,  true,  true,  true,  false, true},
    {"crc",     true,  true,  true,  true,  false, true},
};
// clang-format on

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Bytes that differ from block to block, so that a block out of place shows.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 131 + seed * 7 + i / 512) & 0xff);
    return s;
}

const std::string deep_dir = "deep/" + repeat('d', 60) + "/" + repeat('e', 60);
const std::string deep_file = deep_dir + "/" + repeat('f', 90);

// The tree a format can hold, in dir.
void make_tree(const std::string &dir, const format_row &f)
{
    make_dir(dir);
    write_file(dir + "/empty", "");
    write_file(dir + "/one", "x");
    write_file(dir + "/b511", pattern(511, 1));
    write_file(dir + "/b512", pattern(512, 2));
    write_file(dir + "/b513", pattern(513, 3));
    write_file(dir + "/record", pattern(10240, 4));
    write_file(dir + "/dir/multi", pattern(100000, 5));
    write_file(dir + "/dir/sub/h1", "linked\n");
    make_dir(dir + "/emptydir");
    make_dir(dir + "/sticky", 01777);
    chmod((dir + "/sticky").c_str(), 01777);
    link((dir + "/dir/sub/h1").c_str(), (dir + "/h2").c_str());
    link((dir + "/dir/sub/h1").c_str(), (dir + "/dir/h3").c_str());
    make_symlink("dir/multi", dir + "/sl");
    make_symlink("nowhere", dir + "/dangling");
    write_file(dir + "/gr\xc3\xbc\xc3\x9f"
                     "e_\xe6\x97\xa5\xe6\x9c\xac",
               "utf-8\n");
    write_file(dir + "/suid", "s\n", 04755);
    chmod((dir + "/suid").c_str(), 04755);
    write_file(dir + "/sgid", "g\n", 02710);
    chmod((dir + "/sgid").c_str(), 02710);
    write_file(dir + "/old", "old\n");
    set_mtime(dir + "/old", 34401906);  // 1971
    write_file(dir + "/dir/old2", "older\n");
    set_mtime(dir + "/dir/old2", 473385600);  // 1985
    if (f.specials) {
        make_fifo(dir + "/fifo");
        if (geteuid() == 0) {
            mknod((dir + "/cdev").c_str(), S_IFCHR | 0640, makedev(1, 3));
            mknod((dir + "/bdev").c_str(), S_IFBLK | 0600, makedev(7, 200));
        }
    }
    if (f.long_paths)
        write_file(dir + "/" + deep_file, "deep\n");
    if (f.long_names) {
        write_file(dir + "/" + repeat('n', 150), "long name\n");
        make_symlink(repeat('t', 200), dir + "/longlink");
    }
}

// Relative paths of every object in the tree.
std::set<std::string> tree_names(const std::string &root, const std::string &rel = "")
{
    std::set<std::string> names;
    std::string listing = root + "/.list";
    shell("cd '" + root + "' && find . -mindepth 1 > '" + listing + "'");
    std::istringstream in(read_file(listing));
    unlink(listing.c_str());
    for (std::string line; std::getline(in, line);)
        if (line != "./.list")
            names.insert(rel + line.substr(2));
    return names;
}

// Member names of a listing, without "./" in front or "/" behind.
std::set<std::string> listed_names(const std::string &listing)
{
    std::set<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 2, "./") == 0)
            line.erase(0, 2);
        for (const char *tail : {" -> ", " link to "})
            if (size_t at = line.find(tail); at != std::string::npos)
                line.erase(at);
        while (!line.empty() && line.back() == '/')
            line.pop_back();
        if (!line.empty() && line != ".")
            names.insert(line);
    }
    return names;
}

run_result peer(const std::string &name, const std::vector<std::string> &args, const std::string &cwd = "",
                const std::string &input = "")
{
    run_options o;
    o.cwd = cwd;
    o.stdin_data = input;
    return run(find_peer(name), args, o);
}

// The three names of the linked file are one file again.
void expect_linked(const std::string &root, const std::string &who)
{
    struct stat a, b, c;
    ASSERT_EQ(lstat((root + "/dir/sub/h1").c_str(), &a), 0) << who;
    ASSERT_EQ(lstat((root + "/h2").c_str(), &b), 0) << who;
    ASSERT_EQ(lstat((root + "/dir/h3").c_str(), &c), 0) << who;
    EXPECT_EQ(a.st_ino, b.st_ino) << who;
    EXPECT_EQ(a.st_ino, c.st_ino) << who;
}

// Device numbers aside: compare_trees reports them as their own line.
std::vector<std::string> without_device_lines(std::vector<std::string> diffs)
{
    std::vector<std::string> kept;
    for (const std::string &d : diffs)
        if (d != "cdev: device numbers differ" && d != "bdev: device numbers differ")
            kept.push_back(d);
    return kept;
}

void extract_and_compare(const format_row &f, const std::string &src, const std::string &archive,
                         const std::string &reader)
{
    SCOPED_TRACE(std::string(f.type) + " read by " + reader);
    temp_dir out;
    run_result r;
    if (reader == "welmot")
        r = run_program("welmot", {"-x", "-p", "-f", archive}, {.cwd = out.path});
    else if (reader == "cpio")
        r = peer("cpio", {"-idm", "--quiet", "-F", archive}, out.path);
    else
        r = peer(reader, {"-xpf", archive}, out.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> diffs = compare_trees(src, out.path);
    if (!f.peer_devs && reader != "welmot")
        diffs = without_device_lines(diffs);
    EXPECT_TRUE(diffs.empty()) << testing::PrintToString(diffs);
    if (f.links_kept)
        expect_linked(out.path, reader);
}

}  // namespace

// Each header type: welmot's archive listed and extracted by welmot, by
// bsdtar and by the peer of its family (cpio for the cpio types, else tar).
struct CreateRoundTripEveryHeaderType : testing::TestWithParam<format_row> {};

TEST_P(CreateRoundTripEveryHeaderType, ThroughThePeersAndBack)
{
    const format_row &f = GetParam();
    const std::string family = f.cpio ? "cpio" : "tar";
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER(family);
    temp_dir dir;
    std::string src = dir / "src", archive = dir / "archive";
    make_tree(src, f);
    std::set<std::string> names = tree_names(src);

    run_result c = run_program("welmot", {"-c", "-H", f.type, "-f", archive, "-C", src, "."});
    ASSERT_EQ(c.status, 0) << c.err;

    for (const std::string &reader : {std::string("welmot"), std::string("bsdtar"), family}) {
        run_result l = reader == "welmot" ? run_program("welmot", {"-t", "-f", archive})
                       : reader == "cpio" ? peer("cpio", {"-it", "--quiet", "-F", archive})
                                          : peer(reader, {"-tf", archive});
        ASSERT_EQ(l.status, 0) << reader << ": " << l.err;
        EXPECT_EQ(listed_names(l.out), names) << reader;
        extract_and_compare(f, src, archive, reader);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CreateRoundTripEveryHeaderType, testing::ValuesIn(formats),
                         [](const testing::TestParamInfo<format_row> &i) {
                             return std::string(i.param.type);
                         });

TEST(CreateRoundTrip, NameListAndFileArguments)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    std::string src = dir / "src";
    make_tree(src, formats[3]);
    // "./" is dropped once from each argument; the list file's names are
    // taken one per line, empty lines skipped, and not walked.
    write_file(dir / "list", "one\n\n./b511\n.//dir\nsl\n");
    run_result c = run_program("welmot", {"-c", "-f", dir / "a.tar", "-C", src, "-T", dir / "list"});
    ASSERT_EQ(c.status, 0) << c.err;
    run_result l = peer("tar", {"-tf", dir / "a.tar"});
    EXPECT_EQ(l.out, "one\nb511\ndir/\nsl\n");

    // The walk of dir meets two of the three names of h2.
    c = run_program("welmot", {"-c", "-f", dir / "b.tar", "one", "./b511", ".//dir", "sl"}, {.cwd = src});
    EXPECT_EQ(c.status, 254);
    EXPECT_NE(c.err.find("welmot: Missing links to 'dir/sub/h1'.\n"), std::string::npos) << c.err;
    l = peer("tar", {"-tf", dir / "b.tar"});
    std::set<std::string> names = listed_names(l.out);
    EXPECT_EQ(names.count("one") + names.count("b511") + names.count("dir/multi") + names.count("sl"), 4u)
        << l.out;
    EXPECT_EQ(names.count("/dir"), 0u);
}

// A modification time with a fraction of a second comes back whole from every
// layout with extended records, through welmot and the peers; a whole second
// needs no record.
TEST(CreateRoundTrip, FractionsOfASecondInEveryLayoutWithExtendedRecords)
{
    for (const char *p : {"tar", "bsdtar"})
        REQUIRE_PEER(p);
    // exustar and Sun's layout write the time of every member, the others
    // only where it has a fraction.
    struct row {
        const char *type;
        bool fraction;  // the layout carries it
        size_t records;
    } rows[] = {{"pax", true, 1},    {"xustar", true, 1},  {"exustar", true, 2}, {"pelkis", true, 2},
                {"ustar", false, 0}, {"welmot", false, 0}, {"xvesk", false, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.type);
        temp_dir dir;
        write_file(dir / "src/f", "f\n");
        write_file(dir / "src/g", "g\n");
        set_mtime(dir / "src/f", 1500000000, 987654321);
        set_mtime(dir / "src/g", 1500000000);
        run_result c =
            run_program("welmot", {"-c", "-H", r.type, "-f", dir / "a.tar", "f", "g"}, {.cwd = dir / "src"});
        ASSERT_EQ(c.status, 0) << c.err;
        std::string archive = read_file(dir / "a.tar");
        size_t records = 0;
        for (size_t at = archive.find("mtime=1500000000"); at != std::string::npos;
             at = archive.find("mtime=1500000000", at + 1))
            records++;
        EXPECT_EQ(records, r.records);
        for (const char *reader : {"welmot", "tar", "bsdtar"}) {
            SCOPED_TRACE(reader);
            temp_dir out;
            run_result x = std::string(reader) == "welmot"
                               ? run_program("welmot", {"-xf", dir / "a.tar"}, {.cwd = out.path})
                               : peer(reader, {"-xf", dir / "a.tar"}, out.path);
            ASSERT_EQ(x.status, 0) << x.err;
            struct stat st;
            ASSERT_TRUE(lstat_path(out / "f", &st));
            EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
            EXPECT_EQ(st.st_mtim.tv_nsec, r.fraction ? 987654321 : 0);
        }
    }
}
