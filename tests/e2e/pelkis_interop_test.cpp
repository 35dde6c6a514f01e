// pelkis reads and extracts what the peers write: archives of GNU tar and
// bsdtar in the tar formats, listed and extracted through key bundles, from a
// file and from standard input, and compared with the tree they came from.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

// A small tree with the kinds of member the tar formats carry.
void make_tree(const std::string &root)
{
    make_dir(root + "/t/sub/deeper");
    write_file(root + "/t/plain", "some data\n");
    write_file(root + "/t/empty", "");
    write_file(root + "/t/run.sh", "#!/bin/sh\n", 0755);
    write_file(root + "/t/sub/big", std::string(70000, 'x') + "end");
    // a path longer than the name field, split into prefix and name in ustar
    write_file(root + "/t/sub/deeper/" + std::string(70, 'd') + "/" + std::string(50, 'n'),
               "a name longer than the name field\n");
    make_symlink("plain", root + "/t/link");
    set_mtime(root + "/t/plain", 1000000000);
    set_mtime(root + "/t/sub/big", 1200000000);
}

// The lines of a listing; a symbolic link's target (" -> target") is left out.
std::set<std::string> lines_of(const std::string &text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.insert(line.substr(0, line.find(" -> ")));
    return out;
}

struct peer_format {
    std::string peer;
    std::string command;  // writes archive a.tar of t in the current directory
};

const peer_format formats[] = {
    {"tar", "tar --format=ustar -cf a.tar t"},       {"tar", "tar --format=gnu -cf a.tar t"},
    {"tar", "tar --format=posix -cf a.tar t"},       {"tar", "tar --format=v7 -cf a.tar t/plain t/sub/big"},
    {"bsdtar", "bsdtar --format=ustar -cf a.tar t"}, {"bsdtar", "bsdtar --format=pax -cf a.tar t"},
};

}  // namespace

TEST(PelkisInterop, ListsAndExtractsPeerArchives)
{
    for (const peer_format &f : formats) {
        if (find_peer(f.peer).empty())
            GTEST_SKIP() << "peer program '" << f.peer << "' is not installed";
        SCOPED_TRACE(f.command);
        temp_dir dir;
        make_tree(dir.path);
        ASSERT_EQ(shell("cd '" + dir.path + "' && " + f.command), 0);

        // The names pelkis lists are the names the writer lists.
        auto list = run_program("pelkis", {"tf", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(list.status, 0) << list.err;
        ASSERT_EQ(shell("cd '" + dir.path + "' && tar -tf a.tar > names"), 0);
        EXPECT_EQ(lines_of(list.out), lines_of(read_file(dir / "names")));

        // Extraction gives back the tree, from a file and from standard input.
        make_dir(dir / "out");
        auto extract = run_program("pelkis", {"xf", "../a.tar"}, {.cwd = dir / "out"});
        EXPECT_EQ(extract.status, 0) << extract.err;
        make_dir(dir / "in");
        auto from_stdin =
            run_program("pelkis", {"xf", "-"}, {.cwd = dir / "in", .stdin_data = read_file(dir / "a.tar")});
        EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
        if (f.command.find("v7") != std::string::npos) {
            EXPECT_EQ(read_file(dir / "out/t/sub/big"), read_file(dir / "t/sub/big"));
            continue;
        }
        EXPECT_EQ(compare_trees(dir / "t", dir / "out/t"), std::vector<std::string>{});
        EXPECT_EQ(compare_trees(dir / "t", dir / "in/t"), std::vector<std::string>{});
    }
}

TEST(PelkisInterop, VerboseListingSelectionAndBlockingFactor)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    make_tree(dir.path);
    // A record of 4 blocks, read with a blocking factor of 4 (a bare number of
    // 512-byte blocks).
    ASSERT_EQ(shell("cd '" + dir.path + "' && tar --format=ustar -b 4 -cf a.tar t"), 0);
    auto verbose = run_program("pelkis", {"tvbf", "4", "a.tar", "t/plain"}, {.cwd = dir.path});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // One line, for the member selected, in the long form.
    EXPECT_EQ(lines_of(verbose.out).size(), 1u) << verbose.out;
    EXPECT_NE(verbose.out.find("t/plain"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("10 "), std::string::npos) << verbose.out;  // its size

    make_dir(dir / "out");
    auto one = run_program("pelkis", {"xvf", "../a.tar", "t/sub"}, {.cwd = dir / "out"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(exists(dir / "out/t/sub/big"));
    EXPECT_FALSE(exists(dir / "out/t/plain"));
    EXPECT_NE(one.out.find("t/sub/big"), std::string::npos) << one.out;
}
