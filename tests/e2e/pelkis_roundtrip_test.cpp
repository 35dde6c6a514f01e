// pelkis writes what pelkis and the peers read back: cvf, tvf and xvf round
// trips, rvf and uvf, the report of hard links whose names were not all
// archived (turned over by l and by the name the program is called under),
// and the modifier letters that change what is written or restored.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;

namespace {

}  // namespace

TEST(PelkisRoundTrip, CreateListExtract)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.long_name = false});
    // The members in the order named, each reported as it is written.
    auto made =
        run_program("pelkis", {"cvf", "a.tar", "t/plain", "t/hard", "t/link", "t/fifo", "t/sub", "t/empty"},
                    {.cwd = dir.path});
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string written = "t/plain 10 bytes, 1 tape blocks\n"
                                "t/hard link to t/plain\n"
                                "t/link symbolic link to plain\n"
                                "t/fifo special\n"
                                "t/sub/ directory\n"
                                "t/sub/big 70001 bytes, 137 tape blocks\n"
                                "t/empty 0 bytes, 0 tape blocks\n";
    auto prefixed = [&](const std::string &prefix) {
        std::string out;
        for (size_t start = 0, nl; (nl = written.find('\n', start)) != std::string::npos; start = nl + 1)
            out += prefix + written.substr(start, nl + 1 - start);
        return out;
    };
    EXPECT_EQ(made.out, prefixed("a "));

    // The long listing: no link count in a ustar header, owner and group
    // names, date and year.
    auto list = run_program("pelkis", {"tvf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(list.status, 0) << list.err;
    const passwd *pw = getpwuid(getuid());
    const group *gr = getgrgid(getgid());
    ASSERT_TRUE(pw && gr);
    const std::string owner = std::string(pw->pw_name) + "/" + gr->gr_name;
    EXPECT_EQ(list.out.rfind("     10 -rw-r--r--  " + owner +
                                 " Sep  9 01:46 2001 t/plain\n"
                                 "      0 Hrw-r--r--  " +
                                 owner + " Sep  9 01:46 2001 t/hard link to t/plain\n",
                             0),
              0u)
        << list.out;
    EXPECT_EQ(run_program("pelkis", {"tf", "a.tar", "t/sub"}, {.cwd = dir.path}).out, "t/sub/\nt/sub/big\n");

    make_dir(dir / "out");
    auto got = run_program("pelkis", {"xvf", "../a.tar"}, {.cwd = dir / "out"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, prefixed("x "));
    EXPECT_TRUE(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"));
    EXPECT_EQ(read_file(dir / "out/t/sub/big"), read_file(dir / "t/sub/big"));

    // The archive on standard output: the report goes to standard error.
    auto piped = run_program("pelkis", {"cvf", "-", "t/plain"}, {.cwd = dir.path});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(sample::without_statistics(piped.err), "a t/plain 10 bytes, 1 tape blocks\n");
    EXPECT_EQ(piped.out.size(), 10240u);
}

TEST(PelkisRoundTrip, TreeReadByPeersAndBack)
{
    temp_dir dir;
    sample::make_tree(dir.path);
    auto made = run_program("pelkis", {"cf", "a.tar", "t"}, {.cwd = dir.path});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(sample::without_statistics(made.err), "");
    make_dir(dir / "own");
    auto got = run_program("pelkis", {"xf", "../a.tar"}, {.cwd = dir / "own"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(compare_trees(dir / "t", dir / "own/t"), std::vector<std::string>{});
    for (const char *peer : {"tar", "bsdtar"}) {
        if (find_peer(peer).empty())
            continue;
        SCOPED_TRACE(peer);
        make_dir(dir / peer);
        ASSERT_EQ(sample::shell_in(dir / peer, std::string(peer) + " -xf ../a.tar"), 0);
        EXPECT_EQ(compare_trees(dir / "t", dir / peer + "/t"), std::vector<std::string>{});
        EXPECT_TRUE(sample::same_file(dir / peer + "/t/plain", dir / peer + "/t/hard"));
    }
}

TEST(PelkisRoundTrip, AppendAndUpdate)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    ASSERT_EQ(run_program("pelkis", {"cf", "a.tar", "t/plain", "t/hard"}, {.cwd = dir.path}).status, 0);
    auto added = run_program("pelkis", {"rvf", "a.tar", "t/run.sh"}, {.cwd = dir.path});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "a t/run.sh 18 bytes, 1 tape blocks\n");
    EXPECT_EQ(run_program("pelkis", {"tf", "a.tar"}, {.cwd = dir.path}).out,
              "t/plain\nt/hard link to t/plain\nt/run.sh\n");

    // u adds what the archive lacks or holds older, nothing else.
    auto same = run_program("pelkis", {"uvf", "a.tar", "t/run.sh", "t/private"}, {.cwd = dir.path});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "a t/private 7 bytes, 1 tape blocks\n");
    write_file(dir / "t/run.sh", "#!/bin/sh\necho changed\n", 0755);
    set_mtime(dir / "t/run.sh", 1500000000);
    auto newer =
        run_program("pelkis", {"uf", "a.tar", "t/run.sh", "t/private", "t/plain"}, {.cwd = dir.path});
    EXPECT_EQ(newer.status, 0) << newer.err;
    EXPECT_EQ(run_program("pelkis", {"tf", "a.tar"}, {.cwd = dir.path}).out,
              "t/plain\nt/hard link to t/plain\nt/run.sh\nt/private\nt/run.sh\n");

    if (!find_peer("tar").empty()) {
        make_dir(dir / "out");
        ASSERT_EQ(sample::shell_in(dir / "out", "tar -xf ../a.tar"), 0);
        EXPECT_EQ(read_file(dir / "out/t/run.sh"), "#!/bin/sh\necho changed\n");
        EXPECT_TRUE(sample::same_file(dir / "out/t/plain", dir / "out/t/hard"));
        // r adds to what a peer wrote.
        ASSERT_EQ(sample::shell_in(dir.path, "tar --format=ustar -cf p.tar t/plain"), 0);
        EXPECT_EQ(run_program("pelkis", {"rf", "p.tar", "t/empty"}, {.cwd = dir.path}).status, 0);
        ASSERT_EQ(sample::shell_in(dir.path, "tar -tf p.tar > names"), 0);
        EXPECT_EQ(read_file(dir / "names"), "t/plain\nt/empty\n");
    }
}

// Under its own name (a tar name) pelkis leaves out the report of files
// whose names were not all archived unless l asks for it; under another name
// the report is given unless l is there.
TEST(PelkisRoundTrip, LinksReport)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    struct row {
        std::string argv0, key;
        bool report;
    };
    const row rows[] = {
        {"pelkis", "cf", false},
        {"pelkis", "cfl", true},
        {"/usr/local/bin/mytar", "cf", true},
        {"/usr/local/bin/mytar", "clf", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argv0 + " " + r.key);
        remove_tree(dir / "a.tar");
        auto half = run_program("pelkis", {r.key, "a.tar", "t/plain"}, {.cwd = dir.path, .argv0 = r.argv0});
        EXPECT_EQ(half.status, r.report ? 254 : 0) << half.err;
        EXPECT_EQ(
            sample::without_statistics(half.err).rfind(r.argv0 + ": Missing links to 't/plain'.\n", 0) == 0,
            r.report)
            << half.err;
        // With every name archived there is nothing to report.
        remove_tree(dir / "a.tar");
        auto whole =
            run_program("pelkis", {r.key, "a.tar", "t/plain", "t/hard"}, {.cwd = dir.path, .argv0 = r.argv0});
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(sample::without_statistics(whole.err), "");
    }
}

TEST(PelkisRoundTrip, ModifierLetters)
{
    temp_dir dir;
    sample::make_tree(dir.path, {.fifo = false, .long_name = false});
    ASSERT_EQ(run_program("pelkis", {"cf", "a.tar", "t"}, {.cwd = dir.path}).status, 0);

    // m leaves the modification times alone.
    make_dir(dir / "m");
    EXPECT_EQ(run_program("pelkis", {"xmf", "../a.tar", "t/private"}, {.cwd = dir / "m"}).status, 0);
    EXPECT_GT(sample::mtime_of(dir / "m/t/private"), 1000000003);

    // h archives what a symbolic link points to.
    auto followed = run_program("pelkis", {"chf", "h.tar", "t/link"}, {.cwd = dir.path});
    EXPECT_EQ(followed.status, 0) << followed.err;
    make_dir(dir / "h");
    EXPECT_EQ(run_program("pelkis", {"xf", "../h.tar"}, {.cwd = dir / "h"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir / "h/t/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(dir / "h/t/link"), "some data\n");

    // F leaves out SCCS and RCS directories, FF counts the same.
    write_file(dir / "t/SCCS/s.plain", "history\n");
    write_file(dir / "t/sub/RCS/big,v", "history\n");
    for (const char *key : {"cFf", "cFFf"}) {
        SCOPED_TRACE(key);
        remove_tree(dir / "f.tar");
        ASSERT_EQ(run_program("pelkis", {key, "f.tar", "t"}, {.cwd = dir.path}).status, 0);
        auto names = sample::line_set(run_program("pelkis", {"tf", "f.tar"}, {.cwd = dir.path}).out);
        EXPECT_TRUE(names.count("t/sub/big"));
        EXPECT_FALSE(names.count("t/SCCS") || names.count("t/SCCS/s.plain") || names.count("t/sub/RCS"));
    }

    // b counts blocks of 512 bytes: records of 4 blocks.
    auto blocked = run_program("pelkis", {"cbf", "4", "b.tar", "t/plain"}, {.cwd = dir.path});
    EXPECT_EQ(blocked.status, 0) << blocked.err;
    EXPECT_EQ(read_file(dir / "b.tar").size(), 2048u);

    // o leaves the owner of the files to the one extracting them; only a
    // privileged run can give them to another owner.
    if (geteuid() != 0 || find_peer("tar").empty())
        return;
    ASSERT_EQ(sample::shell_in(dir.path, "tar --owner=4321 --group=4321 --numeric-owner -cf own.tar t/plain"),
              0);
    make_dir(dir / "own");
    EXPECT_EQ(run_program("pelkis", {"xf", "../own.tar"}, {.cwd = dir / "own"}).status, 0);
    ASSERT_EQ(lstat((dir / "own/t/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    make_dir(dir / "mine");
    EXPECT_EQ(run_program("pelkis", {"xof", "../own.tar"}, {.cwd = dir / "mine"}).status, 0);
    ASSERT_EQ(lstat((dir / "mine/t/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
}
