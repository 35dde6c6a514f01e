// The program-test helpers themselves: running programs and comparing trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/harness/harness.h"

using namespace harness;

// The script prints $0, which under sh -c is the argv[0] that run sets from argv0, then the added
// variable and the working directory; it copies stdin to stdout and exits 3 after writing to
// stderr, so each field of the result is tested at once.
TEST(Harness, RunPassesArgv0StdinEnvironmentAndStatus)
{
    temp_dir dir;
    run_options o;
    o.argv0 = "custom-name";
    o.stdin_data = "hello\n";
    o.env["VESK_TEST_VALUE"] = "42";
    o.cwd = dir.path;
    auto r = run("/bin/sh", {"-c", "echo \"$0 $VESK_TEST_VALUE $(pwd)\"; cat; echo oops >&2; exit 3"}, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "custom-name 42 " + dir.path + "\nhello\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(Harness, ClosedDescriptorsAndSignals)
{
    run_options o;
    o.stdout_closed = true;
    // With stdout closed, echo fails and the script exits 9; exit status 0 would mean the
    // descriptor was still open.
    auto r = run("/bin/sh", {"-c", "echo x || exit 9"}, o);
    EXPECT_EQ(r.status, 9);
    // The shell sends SIGTERM to itself, so run reports a signal rather than an exit status.
    auto k = run("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(k.signaled);
    EXPECT_EQ(k.signal, SIGTERM);
}

TEST(Harness, CompareTreesFindsEveryKindOfDifference)
{
    temp_dir a, b;
    for (auto *d : {&a, &b}) {
        write_file(*d / "same", "x");
        write_file(*d / "sub/deep", "y");
        make_symlink("same", *d / "link");
        set_mtime(*d / "same", 1000);
        set_mtime(*d / "sub/deep", 1000);
    }
    EXPECT_TRUE(compare_trees(a.path, b.path).empty());

    write_file(a / "only-a", "");
    write_file(b / "sub/deep", "z");
    // Rewriting the file resets its time, so it is set back to 1000; contents are then this file's
    // only difference.
    set_mtime(b / "sub/deep", 1000);
    chmod((b / "same").c_str(), 0600);
    remove_tree(b / "link");
    make_symlink("other", b / "link");
    auto d = compare_trees(a.path, b.path);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], "only-a: only in first tree");
    EXPECT_NE(d[1].find("link target"), std::string::npos);
    EXPECT_NE(d[2].find("mode 644 vs 600"), std::string::npos);
    EXPECT_NE(d[3].find("contents differ"), std::string::npos);
}

TEST(Harness, FindPeer)
{
    EXPECT_FALSE(find_peer("sh").empty());
    EXPECT_TRUE(find_peer("no-such-program-here").empty());
}
