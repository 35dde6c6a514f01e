// ronth end to end: -w in every header type that -x names, read back by
// ronth and by the peers pax, bsdtar and tar; what the peers write, listed
// and extracted with -r; the write forms (names from standard input, -d, -t,
// -s, -a, -u), the extraction forms (-k, -u, -p, -s, -v) and the listing forms.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;

namespace {

struct header_type {
    std::string name;
    sample::kinds kinds;
    bool keeps_links;   // asc and crc store every name with its data
    bool peer_pax;      // pax reads it
    bool peer_tar;      // tar reads it
    bool peers_prefix;  // the peers find the start of a long name
};

const sample::kinds no_fifo_short{.fifo = false, .long_name = false};

// The old tar type holds neither FIFOs nor names of more than 100
// characters; pax takes the access and change times of the GNU type for a
// name prefix, and a FIFO of the vesk type for a file; only this system
// knows where vesk keeps a long name's start.
const header_type header_types[] = {
    {"tar", no_fifo_short, true, true, true, true}, {"vesk", {}, true, false, true, false},
    {"welmot", {}, true, false, true, true},        {"ustar", {}, true, true, true, true},
    {"xvesk", {}, true, true, true, true},          {"xustar", {}, true, true, true, true},
    {"exustar", {}, true, true, true, true},        {"pax", {}, true, true, true, true},
    {"pelkis", {}, true, true, true, true},         {"bin", {}, true, true, false, true},
    {"cpio", {}, true, true, false, true},          {"odc", {}, true, true, false, true},
    {"asc", {}, false, true, false, true},          {"crc", {}, false, true, false, true},
};

// Extracts "../a" in dir/name with a peer and compares the tree.
void peer_extracts(const std::string &dir, const std::string &command, const std::string &name, bool links)
{
    SCOPED_TRACE(command);
    std::string out = dir + "/" + name;
    make_dir(out);
    ASSERT_EQ(sample::shell_in(out, command + " ../a >/dev/null 2>&1"), 0);
    EXPECT_EQ(compare_trees(dir + "/t", out + "/t"), std::vector<std::string>{});
    EXPECT_EQ(sample::same_file(out + "/t/plain", out + "/t/hard"), links);
}

class RonthHeaderTypes : public testing::TestWithParam<header_type> {};

}  // namespace

TEST_P(RonthHeaderTypes, WrittenAndReadBack)
{
    const header_type &h = GetParam();
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path, h.kinds);
    auto made = run_program("ronth", {"-w", "-x", h.name, "-f", "a", "t"}, {.cwd = dir.path});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "");

    auto list = run_program("ronth", {"-f", "a"}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(sample::line_set(list.out), sample::name_set(names));
    make_dir(dir / "own");
    auto got = run_program("ronth", {"-r", "-f", "../a"}, {.cwd = dir / "own"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(compare_trees(dir / "t", dir / "own/t"), std::vector<std::string>{});
    EXPECT_EQ(sample::same_file(dir / "own/t/plain", dir / "own/t/hard"), h.keeps_links);

    if (!h.peers_prefix)
        remove_tree(dir / sample::long_file);  // the peers put that file elsewhere
    if (!find_peer("bsdtar").empty())
        peer_extracts(dir.path, "bsdtar -xf", "bsdtar", h.keeps_links);
    if (h.peer_pax && !find_peer("pax").empty())
        peer_extracts(dir.path, "pax -r -pe -f", "pax", h.keeps_links);
    if (h.peer_tar && !find_peer("tar").empty())
        peer_extracts(dir.path, "tar -xf", "tar", h.keeps_links);
}

INSTANTIATE_TEST_SUITE_P(Types, RonthHeaderTypes, testing::ValuesIn(header_types),
                         [](const testing::TestParamInfo<header_type> &info) { return info.param.name; });

TEST(RonthInterop, ReadsWhatThePeersWrite)
{
    struct peer_archive {
        std::string peer, command;  // writes a from the tree t
        sample::kinds kinds;
        bool keeps_links;
    };
    const sample::kinds no_links{.hard_link = false};
    const peer_archive archives[] = {
        {"pax", "pax -w -x ustar -f a t", {}, true},
        {"pax", "pax -w -x tar -f a t", no_fifo_short, true},
        {"pax", "pax -w -x cpio -f a t", {}, true},
        {"pax", "pax -w -x bcpio -f a t", {}, true},
        {"pax", "pax -w -x sv4cpio -f a t", no_links, false},
        {"pax", "pax -w -x sv4crc -f a t", no_links, false},
        {"bsdtar", "bsdtar --format=pax -cf a t", {}, true},
        {"bsdtar", "bsdtar --format=ustar -cf a t", {}, true},
        {"bsdtar", "bsdtar --format=gnutar -cf a t", {}, true},
        {"bsdtar", "bsdtar --format=odc -cf a t", {}, true},
        {"bsdtar", "bsdtar --format=newc -cf a t", no_links, false},
        {"tar", "tar --format=gnu -cf a t", {}, true},
        {"tar", "tar --format=posix -cf a t", {}, true},
    };
    for (const peer_archive &a : archives) {
        if (find_peer(a.peer).empty())
            continue;
        SCOPED_TRACE(a.command);
        temp_dir dir;
        std::vector<std::string> names = sample::make_tree(dir.path, a.kinds);
        ASSERT_EQ(sample::shell_in(dir.path, a.command + " 2>/dev/null"), 0);
        auto list = run_program("ronth", {"-f", "a"}, {.cwd = dir.path});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(sample::line_set(list.out), sample::name_set(names));
        auto from_stdin = run_program("ronth", {}, {.cwd = dir.path, .stdin_data = read_file(dir / "a")});
        EXPECT_EQ(from_stdin.out, list.out);
        make_dir(dir / "out");
        auto got = run_program("ronth", {"-r", "-f", "../a"}, {.cwd = dir / "out"});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
        EXPECT_EQ(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"), a.keeps_links);
    }
}

TEST(RonthRuns, NamesAndRecursion)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.long_name = false});
    // Without file arguments the names come from standard input, and a
    // directory read there is archived with its entries.
    auto piped =
        run_program("ronth", {"-w", "-f", "a"}, {.cwd = dir.path, .stdin_data = "t/sub\nt/plain\nt/hard\n"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(run_program("ronth", {"-f", "a"}, {.cwd = dir.path}).out,
              "t/sub/\nt/sub/big\nt/plain\nt/hard == t/plain\n");
    // -d archives the named entries alone, from arguments or from the input.
    auto flat = run_program("ronth", {"-w", "-d", "-f", "b", "t", "t/sub"}, {.cwd = dir.path});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(run_program("ronth", {"-f", "b"}, {.cwd = dir.path}).out, "t/\nt/sub/\n");
    auto flat_piped =
        run_program("ronth", {"-w", "-d", "-f", "c"}, {.cwd = dir.path, .stdin_data = "t/sub\n"});
    EXPECT_EQ(flat_piped.status, 0) << flat_piped.err;
    EXPECT_EQ(run_program("ronth", {"-f", "c"}, {.cwd = dir.path}).out, "t/sub/\n");
    // One name of a file with two: the links report is always given.
    auto half = run_program("ronth", {"-w", "-f", "d", "t/plain"}, {.cwd = dir.path});
    EXPECT_EQ(half.status, 254);
    EXPECT_EQ(sample::without_statistics(half.err).rfind("ronth: Missing links to 't/plain'.\n", 0), 0u)
        << half.err;
    // The archive goes to standard output without -f.
    auto out = run_program("ronth", {"-w", "t/plain", "t/hard"}, {.cwd = dir.path});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(run_program("ronth", {}, {.cwd = dir.path, .stdin_data = out.out}).out,
              "t/plain\nt/hard == t/plain\n");
    // Copy mode is refused before anything is read or made.
    make_dir(dir / "target");
    auto copy = run_program("ronth", {"-rw", "target"}, {.cwd = dir.path, .stdin_data = "t/plain\n"});
    EXPECT_EQ(copy.status, 255);
    EXPECT_EQ(copy.err.rfind("ronth: Need fifo for -copy mode.\n", 0), 0u) << copy.err;
    EXPECT_FALSE(exists(dir / "target/t"));
}

TEST(RonthRuns, WriteResettingAccessTimes)
{
    temp_dir dir;
    write_file(dir / "f", "data to read\n");
    // An access time older than the modification time is renewed by a read
    // unless the file system never records reads.
    struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    auto keep = run_program("ronth", {"-w", "-t", "-f", "a", "f"}, {.cwd = dir.path});
    EXPECT_EQ(keep.status, 0) << keep.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1100000000);
}

TEST(RonthRuns, Substitutions)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    // Members are renamed, the files still read under their own names; the
    // first expression that matches wins; an empty name leaves the file out.
    auto made =
        run_program("ronth", {"-w", "-f", "a", "-s", ",^t/empty$,,p", "-s", ",^t/,u/,", "-s", ",^t$,u,", "t"},
                    {.cwd = dir.path});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "t/empty >> \n");
    EXPECT_EQ(sample::line_set(run_program("ronth", {"-f", "a"}, {.cwd = dir.path}).out),
              (std::set<std::string>{"u", "u/plain", "u/run.sh", "u/private", "u/sub", "u/sub/big", "u/link",
                                     "u/hard"}));
    // Extracted under other names again, the hard link with them.
    make_dir(dir / "out");
    auto got = run_program("ronth", {"-r", "-f", "../a", "-s", ",^u,v,"}, {.cwd = dir / "out"});
    EXPECT_EQ(got.status, 0) << got.err;
    remove_tree(dir / "t/empty");
    EXPECT_EQ(compare_trees(dir / "t", dir / "out/v"), std::vector<std::string>{});
    EXPECT_TRUE(sample::same_file(dir / "out/v/plain", dir / "out/v/hard"));
    // A listing selects by the new names; g replaces every match, & is the
    // matched text.
    auto list =
        run_program("ronth", {"-f", "a", "-s", "/b/[&]/g", "-s", "/u/X/g", "u/*ig"}, {.cwd = dir.path});
    EXPECT_EQ(list.out, "u/su[b]/[b]ig\n");
}

// A substitution whose result would pass the name bound leaves the member
// out as a problem, said with its name as stored, in every mode; the other
// members are handled, and no empty line is listed.
TEST(RonthRuns, SubstitutionPastTheNameBoundIsAProblem)
{
    temp_dir dir;
    const std::string d(90, '0');
    write_file(dir / (d + "/" + d), "");
    write_file(dir / "short", "short\n");
    ASSERT_EQ(
        run_program("ronth", {"-w", "-x", "ustar", "-f", "a.tar", d, "short"}, {.cwd = dir.path}).status, 0);
    make_dir(dir / "out");
    const std::string grow = ",0," + std::string(49, '0') + ",g";
    struct row {
        const char *mode;
        std::vector<std::string> args;
        std::string cwd;
        std::vector<std::string> said;  // the members left out, as stored
    } rows[] = {
        {"list", {"-f", "a.tar", "-s", grow}, dir.path, {d + "/", d + "/" + d}},
        {"extract", {"-r", "-f", "../a.tar", "-s", grow}, dir / "out", {d + "/", d + "/" + d}},
        {"create", {"-w", "-f", "b.tar", "-s", grow, d, "short"}, dir.path, {d}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        auto run = run_program("ronth", r.args, {.cwd = r.cwd});
        EXPECT_EQ(run.status, 254) << run.err;
        for (const std::string &name : r.said)
            EXPECT_EQ(sample::count_of(run.err, "ronth: " + name + ": Substitution path overflow.\n"), 1u)
                << run.err;
        EXPECT_NE(run.err.find("Name too long " + std::to_string(r.said.size()) + ","), std::string::npos)
            << run.err;
        if (std::string(r.mode) == "list") {
            EXPECT_EQ(run.out, "short\n");
        }
    }
    EXPECT_EQ(shell("test \"$(ls -A '" + dir.path + "/out')\" = short"), 0);
    EXPECT_EQ(run_program("ronth", {"-f", "b.tar"}, {.cwd = dir.path}).out, "short\n");
}

TEST(RonthRuns, AppendAndUpdate)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    auto made = run_program("ronth", {"-w", "-f", "a", "t/plain", "t/hard", "t/empty"}, {.cwd = dir.path});
    ASSERT_EQ(made.status, 0) << made.err;
    auto added = run_program("ronth", {"-w", "-a", "-f", "a", "t/run.sh", "t/empty"}, {.cwd = dir.path});
    EXPECT_EQ(added.status, 0) << added.err;
    const std::string first = "t/plain\nt/hard == t/plain\nt/empty\n";
    EXPECT_EQ(run_program("ronth", {"-f", "a"}, {.cwd = dir.path}).out, first + "t/run.sh\nt/empty\n");
    // Update adds only what is newer than its last member.
    write_file(dir / "t/empty", "now with data\n");
    set_mtime(dir / "t/empty", 1500000000);
    auto updated = run_program("ronth", {"-w", "-a", "-u", "-f", "a", "t/run.sh", "t/empty", "t/private"},
                               {.cwd = dir.path});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(run_program("ronth", {"-f", "a"}, {.cwd = dir.path}).out,
              first + "t/run.sh\nt/empty\nt/empty\nt/private\n");
    if (!find_peer("tar").empty()) {
        make_dir(dir / "out");
        ASSERT_EQ(sample::shell_in(dir / "out", "tar -xf ../a"), 0);
        EXPECT_EQ(read_file(dir / "out/t/empty"), "now with data\n");
        EXPECT_TRUE(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"));
    }
}

TEST(RonthRuns, ExtractionForms)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    ASSERT_EQ(
        run_program("ronth", {"-w", "-f", "a", "t/private", "t/link", "t/sub"}, {.cwd = dir.path}).status, 0);
    make_dir(dir / "out");
    ASSERT_EQ(run_program("ronth", {"-r", "-f", "../a"}, {.cwd = dir / "out"}).status, 0);
    const std::string file = dir / "out/t/private";

    // -r replaces an existing file, newer or not; -k keeps it; -u keeps it
    // when it is as new as the member.
    struct row {
        std::vector<std::string> args;
        int64_t mtime;
        std::string kept_message;  // empty: replaced
    };
    const row rows[] = {
        {{"-r"}, 2000000000, ""},
        {{"-r", "-k"}, 900000000, "ronth: file 't/private' exists.\n"},
        {{"-r", "-u"}, 1000000003, "ronth: current 't/private' newer.\n"},
        {{"-r", "-u"}, 1000000002, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args) + " " + std::to_string(r.mtime));
        write_file(file, "mine\n");
        set_mtime(file, r.mtime);
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-f", "../a", "t/private"});
        auto got = run_program("ronth", args, {.cwd = dir / "out"});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(sample::without_statistics(got.err), r.kept_message);
        EXPECT_EQ(read_file(file), r.kept_message.empty() ? "secret\n" : "mine\n");
    }

    // -p m leaves the modification times alone, -p e keeps everything.
    make_dir(dir / "m");
    auto no_times = run_program("ronth", {"-r", "-p", "m", "-f", "../a", "t/private"}, {.cwd = dir / "m"});
    EXPECT_EQ(no_times.status, 0) << no_times.err;
    EXPECT_GT(sample::mtime_of(dir / "m/t/private"), 1000000003);
    make_dir(dir / "e");
    auto all = run_program("ronth", {"-r", "-pe", "-f", "../a"}, {.cwd = dir / "e"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(compare_trees(dir / "out/t", dir / "e/t"), std::vector<std::string>{});

    // -v reports each member, -v -v gives the listing form instead.
    make_dir(dir / "v");
    auto v = run_program("ronth", {"-r", "-v", "-f", "../a"}, {.cwd = dir / "v"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "x t/private 7 bytes, 1 tape blocks\nx t/link -> plain\nx t/sub/ directory\n"
                     "x t/sub/big 70001 bytes, 137 tape blocks\n");
    make_dir(dir / "vv");
    auto vv = run_program("ronth", {"-r", "-vv", "-f", "../a", "t/private"}, {.cwd = dir / "vv"});
    EXPECT_EQ(vv.status, 0) << vv.err;
    EXPECT_EQ(vv.out.rfind("x -rw-------   0 ", 0), 0u) << vv.out;
    EXPECT_NE(vv.out.find("      7 Sep  9  2001 t/private\n"), std::string::npos) << vv.out;
}

TEST(RonthRuns, ListingForms)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    ASSERT_EQ(run_program("ronth", {"-w", "-f", "a", "t"}, {.cwd = dir.path}).status, 0);
    ASSERT_EQ(
        run_program("ronth", {"-w", "-f", "b", "t/plain", "t/hard", "t/link"}, {.cwd = dir.path}).status, 0);
    // The ls form: no link count in a ustar header (two for a link member),
    // the owner's names, the year for old files, the link target.
    auto v = run_program("ronth", {"-v", "-f", "b"}, {.cwd = dir.path});
    EXPECT_EQ(v.status, 0) << v.err;
    const passwd *pw = getpwuid(getuid());
    const group *gr = getgrgid(getgid());
    ASSERT_TRUE(pw && gr);
    char owner[64];
    snprintf(owner, sizeof owner, "%-8s %-8s ", pw->pw_name, gr->gr_name);
    std::vector<std::string> lines;
    std::istringstream in(v.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << v.out;
    EXPECT_EQ(lines[0], "-rw-r--r--   0 " + std::string(owner) + "     10 Sep  9  2001 t/plain");
    EXPECT_EQ(lines[1], "Hrw-r--r--   2 " + std::string(owner) + "      0 Sep  9  2001 t/hard == t/plain");
    EXPECT_EQ(lines[2].rfind("lrwxrwxrwx   0 " + std::string(owner) + "      0 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 16), " t/link -> plain") << lines[2];

    // Patterns, -c turning them over, -n taking the first match of each.
    EXPECT_EQ(run_program("ronth", {"-f", "a", "t/s*"}, {.cwd = dir.path}).out, "t/sub/\nt/sub/big\n");
    EXPECT_EQ(run_program("ronth", {"-n", "-f", "a", "t/s*"}, {.cwd = dir.path}).out, "t/sub/\n");
    EXPECT_EQ(sample::line_set(run_program("ronth", {"-c", "-f", "a", "t/?*"}, {.cwd = dir.path}).out),
              (std::set<std::string>{"t"}));
    // -t means nothing while listing.
    EXPECT_EQ(run_program("ronth", {"-t", "-f", "a", "t/s*"}, {.cwd = dir.path}).out, "t/sub/\nt/sub/big\n");
}

TEST(RonthRuns, SymbolicLinksAndRecordSize)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    make_symlink("t", dir / "tl");
    // A link named as an argument is archived as a link, followed with -H;
    // -L follows the links met inside the tree too.
    auto plain = run_program("ronth", {"-w", "-f", "a", "tl"}, {.cwd = dir.path});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(run_program("ronth", {"-f", "a"}, {.cwd = dir.path}).out, "tl -> t\n");
    auto args_only = run_program("ronth", {"-w", "-H", "-f", "b", "tl"}, {.cwd = dir.path});
    EXPECT_EQ(args_only.status, 0) << args_only.err;
    auto names = sample::line_set(run_program("ronth", {"-f", "b"}, {.cwd = dir.path}).out);
    EXPECT_TRUE(names.count("tl/sub/big") && names.count("tl/link"));
    make_dir(dir / "out-b");
    ASSERT_EQ(run_program("ronth", {"-r", "-f", "../b"}, {.cwd = dir / "out-b"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir / "out-b/tl/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    auto everywhere = run_program("ronth", {"-w", "-L", "-f", "c", "t"}, {.cwd = dir.path});
    EXPECT_EQ(everywhere.status, 0) << everywhere.err;
    make_dir(dir / "out-c");
    ASSERT_EQ(run_program("ronth", {"-r", "-f", "../c"}, {.cwd = dir / "out-c"}).status, 0);
    ASSERT_EQ(lstat((dir / "out-c/t/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(dir / "out-c/t/link"), "some data\n");

    // -b is the record size in bytes.
    auto small = run_program("ronth", {"-w", "-b", "5120", "-f", "d", "t/private"}, {.cwd = dir.path});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(read_file(dir / "d").size(), 5120u);
    EXPECT_EQ(run_program("ronth", {"-b", "5120", "-f", "d"}, {.cwd = dir.path}).out, "t/private\n");
}
