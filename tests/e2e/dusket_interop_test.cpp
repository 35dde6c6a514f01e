// dusket end to end: archives written with -o in every cpio type and in the
// tar types, read by the peers cpio and bsdtar; archives the peers write,
// listed with -it and extracted with -i; the names from standard input or
// from -E; the -d, -m, -u and -v forms and the refusals met while running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;

namespace {

// The names a peer lists, one a line, in the order of the archive.
std::vector<std::string> peer_names(const std::string &dir, const std::string &command)
{
    EXPECT_EQ(sample::shell_in(dir, command + " > listed 2>/dev/null"), 0) << command;
    std::vector<std::string> out;
    std::string text = read_file(dir + "/listed");
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

struct cpio_type {
    std::vector<std::string> options;  // after -o
    std::string magic;                 // the first bytes of the archive
    bool keeps_links;                  // asc and crc store every name with its data
};

const cpio_type cpio_types[] = {
    {{}, "\x71\xc7", true},  // bin by default, most significant byte first
    {{"-H", "bin"}, "\x71\xc7", true},
    {{"-H", "odc"}, "070707", true},
    {{"-Hcpio"}, "070707", true},
    {{"-c"}, "070701", false},
    {{"-H", "asc"}, "070701", false},
    {{"-H", "crc"}, "070702", false},
};

}  // namespace

TEST(DusketInterop, EveryCpioTypeReadByThePeers)
{
    REQUIRE_PEER("cpio");
    REQUIRE_PEER("bsdtar");
    for (const cpio_type &t : cpio_types) {
        SCOPED_TRACE(testing::PrintToString(t.options));
        temp_dir dir;
        std::vector<std::string> names = sample::make_tree(dir.path);
        std::vector<std::string> args = {"-o"};
        args.insert(args.end(), t.options.begin(), t.options.end());
        auto made = run_program("dusket", args, {.cwd = dir.path, .stdin_data = sample::lines(names)});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(sample::without_statistics(made.err), "");
        write_file(dir / "a.cpio", made.out);
        EXPECT_EQ(made.out.compare(0, t.magic.size(), t.magic), 0);
        EXPECT_EQ(made.out.size() % 10240, 0u);

        // cpio lists the names in the order they were given.
        EXPECT_EQ(peer_names(dir.path, "cpio -it < a.cpio"), names);
        make_dir(dir / "cpio");
        ASSERT_EQ(sample::shell_in(dir / "cpio", "cpio -idm --quiet < ../a.cpio 2>/dev/null"), 0);
        EXPECT_EQ(compare_trees(dir / "t", dir / "cpio/t"), std::vector<std::string>{});
        make_dir(dir / "bsdtar");
        ASSERT_EQ(sample::shell_in(dir / "bsdtar", "bsdtar -xf ../a.cpio"), 0);
        EXPECT_EQ(compare_trees(dir / "t", dir / "bsdtar/t"), std::vector<std::string>{});
        EXPECT_EQ(sample::same_file(dir / "cpio/t/plain", dir / "cpio/t/hard"), t.keeps_links);
        EXPECT_EQ(sample::same_file(dir / "bsdtar/t/plain", dir / "bsdtar/t/hard"), t.keeps_links);
    }
}

TEST(DusketInterop, TarTypesReadByThePeers)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    // The peers do not know where the vesk type keeps the start of a long
    // name: that type gets a tree without one.
    for (const char *type : {"ustar", "pax", "exustar", "xustar", "welmot", "vesk"}) {
        SCOPED_TRACE(type);
        temp_dir dir;
        std::vector<std::string> names =
            sample::make_tree(dir.path, {.long_name = std::string(type) != "vesk"});
        auto made = run_program("dusket", {"-o", "-H", type, "-O", "a.tar"},
                                {.cwd = dir.path, .stdin_data = sample::lines(names)});
        ASSERT_EQ(made.status, 0) << made.err;
        auto listed = peer_names(dir.path, "tar -tf a.tar");
        EXPECT_EQ(sample::line_set(sample::lines(listed)), sample::name_set(names));
        for (const char *peer : {"tar", "bsdtar"}) {
            make_dir(dir / peer);
            ASSERT_EQ(sample::shell_in(dir / peer, std::string(peer) + " -xf ../a.tar"), 0) << peer;
            EXPECT_EQ(compare_trees(dir / "t", dir / peer + "/t"), std::vector<std::string>{}) << peer;
            EXPECT_TRUE(sample::same_file(dir / peer + "/t/plain", dir / peer + "/t/hard")) << peer;
        }
    }
}

TEST(DusketInterop, OldTarTypeLeavesOutWhatItCannotHold)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path, {.long_name = false});
    auto made = run_program("dusket", {"-o", "-H", "tar", "-O", "a.tar"},
                            {.cwd = dir.path, .stdin_data = sample::lines(names)});
    EXPECT_EQ(made.status, 254);
    EXPECT_NE(made.err.find("dusket: 't/fifo' unsupported file type 'fifo'. Not dumped.\n"),
              std::string::npos)
        << made.err;
    make_dir(dir / "out");
    ASSERT_EQ(sample::shell_in(dir / "out", "tar -xf ../a.tar"), 0);
    remove_tree(dir / "t/fifo");
    EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
}

// What the peers write, in each cpio type they know: dusket -it names the
// members they name, -itv gives the long form, -idm gives the tree back.
TEST(DusketInterop, ReadsWhatThePeersWrite)
{
    struct peer_archive {
        std::string peer, command;  // writes a.cpio from the list "names" or the tree t
        sample::kinds kinds;
        bool keeps_links;
    };
    const sample::kinds no_links{.hard_link = false};
    const peer_archive archives[] = {
        {"cpio", "cpio -o -H bin < names > a.cpio", {}, true},
        {"cpio", "cpio -o -H odc < names > a.cpio", {}, true},
        {"cpio", "cpio -o -H newc < names > a.cpio", no_links, false},
        {"cpio", "cpio -o -H crc < names > a.cpio", no_links, false},
        {"bsdtar", "bsdtar --format=bin -cf a.cpio t", {.fifo = false}, true},  // bin holds no FIFO
        {"bsdtar", "bsdtar --format=odc -cf a.cpio t", {}, true},
        {"bsdtar", "bsdtar --format=newc -cf a.cpio t", no_links, false},
    };
    for (const peer_archive &a : archives) {
        if (find_peer(a.peer).empty())
            continue;
        SCOPED_TRACE(a.command);
        temp_dir dir;
        std::vector<std::string> names = sample::make_tree(dir.path, a.kinds);
        write_file(dir / "names", sample::lines(names));
        ASSERT_EQ(sample::shell_in(dir.path, a.command + " 2>/dev/null"), 0);

        auto list = run_program("dusket", {"-it", "-I", "a.cpio"}, {.cwd = dir.path});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(sample::line_set(list.out), sample::name_set(names));
        auto from_stdin =
            run_program("dusket", {"-it"}, {.cwd = dir.path, .stdin_data = read_file(dir / "a.cpio")});
        EXPECT_EQ(from_stdin.out, list.out);

        // The long form of the plain file: size, mode, link count, numeric
        // owner (cpio has no names), date and year.
        auto verbose = run_program("dusket", {"-itv", "-I", "a.cpio"}, {.cwd = dir.path});
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        char line[200];
        std::snprintf(line, sizeof line, "     10 -rw-r--r-- %3d %3.10s/%-3.10s Sep  9 01:46 2001 t/plain",
                      a.kinds.hard_link ? 2 : 1, std::to_string(getuid()).c_str(),
                      std::to_string(getgid()).c_str());
        EXPECT_NE(verbose.out.find(line), std::string::npos) << verbose.out;

        make_dir(dir / "out");
        auto got = run_program("dusket", {"-idm", "-I", "../a.cpio"}, {.cwd = dir / "out"});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
        if (a.kinds.hard_link) {
            EXPECT_TRUE(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"));
        }
    }
}

// In the SVR4 types a second name of a file is refused when extracting,
// and listed.
TEST(DusketInterop, HardLinksOfSvr4PeerArchivesAreListedNotExtracted)
{
    REQUIRE_PEER("cpio");
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path);
    ASSERT_EQ(sample::shell_in(dir.path, "cpio -o -H newc > a.cpio 2>/dev/null <<'EOF'\n" +
                                             sample::lines(names) + "EOF"),
              0);
    auto list = run_program("dusket", {"-it", "-I", "a.cpio"}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(sample::line_set(list.out), sample::name_set(names));
    make_dir(dir / "out");
    auto got = run_program("dusket", {"-i", "-I", "../a.cpio"}, {.cwd = dir / "out"});
    EXPECT_EQ(got.status, 255);
    EXPECT_NE(got.err.find("dusket: Hard links are not yet supported for this format.\n"), std::string::npos)
        << got.err;
}

TEST(DusketRuns, NamesFromStandardInputOrFromAListFile)
{
    temp_dir dir;
    sample::make_tree(dir.path);
    // The names read are archived as they are: a directory without its
    // entries, an empty line skipped, a missing name reported, and the
    // second name of t/plain missing from the archive.
    const std::string input = "t/sub\n\nt/nothing\nt/plain\n";
    const std::vector<std::string> expected = {"t/sub", "t/plain"};
    const std::string missing = "dusket: No such file or directory. Cannot stat 't/nothing'.\n"
                                "dusket: Missing links to 't/plain'.\n";

    auto from_stdin =
        run_program("dusket", {"-o", "-O", "in.cpio", "t/run.sh"}, {.cwd = dir.path, .stdin_data = input});
    EXPECT_EQ(from_stdin.status, 254);
    EXPECT_EQ(sample::without_statistics(from_stdin.err).rfind(missing, 0), 0u) << from_stdin.err;
    EXPECT_EQ(run_program("dusket", {"-it", "-I", "in.cpio"}, {.cwd = dir.path}).out,
              sample::lines(expected));

    write_file(dir / "list", input);
    auto from_list = run_program("dusket", {"-o", "-E", "list", "-O", "list.cpio"},
                                 {.cwd = dir.path, .stdin_data = "t/run.sh\n"});
    EXPECT_EQ(from_list.status, 254);
    EXPECT_EQ(run_program("dusket", {"-it", "-I", "list.cpio"}, {.cwd = dir.path}).out,
              sample::lines(expected));

    auto no_list = run_program("dusket", {"-o", "-E", "nolist", "-O", "none.cpio"}, {.cwd = dir.path});
    EXPECT_EQ(no_list.status, ENOENT);
    EXPECT_EQ(no_list.err, "dusket: No such file or directory. Cannot open 'nolist'.\n");

    // With every name of the file given, no report.
    auto whole = run_program("dusket", {"-o", "-O", "whole.cpio"},
                             {.cwd = dir.path, .stdin_data = "t/plain\nt/hard\n"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(sample::without_statistics(whole.err), "");
}

TEST(DusketRuns, VerboseForms)
{
    temp_dir dir;
    sample::make_tree(dir.path);
    // Writing to standard output, the report goes to standard error.
    auto made = run_program("dusket", {"-ov"},
                            {.cwd = dir.path, .stdin_data = "t\nt/plain\nt/link\nt/fifo\nt/hard\n"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "a t/ directory\n"
                                                    "a t/plain 10 bytes, 1 tape blocks\n"
                                                    "a t/link symbolic link to plain\n"
                                                    "a t/fifo special\n"
                                                    "a t/hard link to t/plain\n");
    write_file(dir / "a.cpio", made.out);

    // Reading a file, it goes to standard output; -v is a flag, not a count.
    make_dir(dir / "out");
    for (auto args :
         {std::vector<std::string>{"-ivm", "-I", "../a.cpio"}, {"-i", "-v", "-v", "-I", "../a.cpio"}}) {
        remove_tree(dir / "out/t");
        auto got = run_program("dusket", args, {.cwd = dir / "out"});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, "x t directory\n"
                           "x t/plain 10 bytes, 1 tape blocks\n"
                           "x t/link symbolic link to plain\n"
                           "x t/fifo special\n"
                           "x t/hard link to t/plain\n");
    }
}

TEST(DusketRuns, ExtractionOptions)
{
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path, {.fifo = false});
    // Only the deepest file: its directories are made (-d or not).
    auto deep = run_program("dusket", {"-o", "-O", "deep.cpio"},
                            {.cwd = dir.path, .stdin_data = sample::long_file + "\n"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    auto all = run_program("dusket", {"-o", "-O", "all.cpio"},
                           {.cwd = dir.path, .stdin_data = sample::lines(names)});
    ASSERT_EQ(all.status, 0) << all.err;

    for (const char *form : {"-i", "-id"}) {
        std::string out = dir / (std::string("deep") + form);
        make_dir(out);
        auto got = run_program("dusket", {form, "-I", "../deep.cpio"}, {.cwd = out});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(read_file(out + "/" + sample::long_file), "far down\n");
    }

    // Times are restored with -m only.
    make_dir(dir / "times");
    auto plain = run_program("dusket", {"-i", "-I", "../all.cpio"}, {.cwd = dir / "times"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_GT(sample::mtime_of(dir / "times/t/plain"), 1000000000);
    make_dir(dir / "m");
    auto with_m = run_program("dusket", {"-im", "-I", "../all.cpio"}, {.cwd = dir / "m"});
    EXPECT_EQ(with_m.status, 0) << with_m.err;
    EXPECT_EQ(compare_trees(dir / "t", dir / "m/t"), std::vector<std::string>{});

    // An existing file as new as the member is kept without -u and
    // replaced with it.
    write_file(dir / "m/t/plain", "mine\n");
    set_mtime(dir / "m/t/plain", 1000000000);
    auto keep = run_program("dusket", {"-im", "-I", "../all.cpio", "t/plain"}, {.cwd = dir / "m"});
    EXPECT_EQ(keep.status, 0) << keep.err;
    EXPECT_EQ(sample::without_statistics(keep.err), "dusket: current 't/plain' newer.\n");
    EXPECT_EQ(read_file(dir / "m/t/plain"), "mine\n");
    auto replace = run_program("dusket", {"-imu", "-I", "../all.cpio", "t/plain"}, {.cwd = dir / "m"});
    EXPECT_EQ(replace.status, 0) << replace.err;
    EXPECT_EQ(read_file(dir / "m/t/plain"), "some data\n");

    // Patterns select, -f turns them over.
    make_dir(dir / "sel");
    auto sel = run_program("dusket", {"-im", "-I", "../all.cpio", "t/s*"}, {.cwd = dir / "sel"});
    EXPECT_EQ(sel.status, 0) << sel.err;
    EXPECT_TRUE(exists(dir / "sel/t/sub/big"));
    EXPECT_FALSE(exists(dir / "sel/t/plain"));
    auto inverted = run_program("dusket", {"-itf", "-I", "all.cpio", "t/s*", "t/*/*"}, {.cwd = dir.path});
    EXPECT_EQ(sample::line_set(inverted.out), (std::set<std::string>{"t", "t/plain", "t/empty", "t/run.sh",
                                                                     "t/private", "t/link", "t/hard"}));
}

TEST(DusketRuns, RecordSizes)
{
    REQUIRE_PEER("cpio");
    temp_dir dir;
    std::vector<std::string> names = sample::make_tree(dir.path);
    struct row {
        std::vector<std::string> args;
        size_t record;
    };
    const row rows[] = {
        {{"-o", "-B"}, 5120},
        {{"-o", "-C", "2048"}, 2048},
        {{"-o", "-C", "1k"}, 1024},
        {{"-o", "bs=20b"}, 10240},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        auto made = run_program("dusket", r.args, {.cwd = dir.path, .stdin_data = sample::lines(names)});
        ASSERT_EQ(made.status, 0) << made.err;
        // Whole records, the last one holding the trailer.
        size_t end = made.out.find("TRAILER!!!") + 11;
        EXPECT_EQ(made.out.size(), (end + r.record - 1) / r.record * r.record);
        write_file(dir / "a.cpio", made.out);
        EXPECT_EQ(peer_names(dir.path, "cpio -it < a.cpio"), names);
        auto back =
            run_program("dusket", {"-it", "-C", std::to_string(r.record), "-I", "a.cpio"}, {.cwd = dir.path});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(sample::line_set(back.out), sample::name_set(names));
    }
}
