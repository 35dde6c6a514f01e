// Compare mode: welmot -d (and the Solaris command line's diff word) against
// trees that agree, that differ in one attribute at a time, that miss files;
// names with ".." and ways through links that lead outside are not read.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const time_t T = 1000000000;
const char USTAR_OPTIONS[] =
    "diffopts=perm,type,nlink,uid,gid,uname,gname,size,data,rdev,hardlink,symlink,mtime,dir\n";

// t/f, t/l -> f, t/sub, and t/h1, t/h2 linked; every time T.
void make_tree(const std::string &root)
{
    write_file(root + "/t/f", "data1\n");
    make_symlink("f", root + "/t/l");
    make_dir(root + "/t/sub");
    write_file(root + "/t/h1", "linked\n");
    ASSERT_EQ(link((root + "/t/h1").c_str(), (root + "/t/h2").c_str()), 0);
    for (const char *name : {"t/f", "t/l", "t/sub", "t/h1", "t"})
        set_mtime(root + "/" + name, T);
}

// A file put back with its mode and time, so that only what a row changes differs.
void rewrite(const std::string &path, const std::string &data)
{
    write_file(path, data);
    chmod(path.c_str(), 0644);
    set_mtime(path, T);
}

struct change_row {
    const char *what;
    std::function<void(const std::string &)> change;  // given the tree's root
    const char *lines;                                // the difference lines expected
    bool root_only;
};

}  // namespace

// One attribute changed at a time gives one line naming it, and a comparison
// that finds a difference fails with status 1 (as the peer tar's does), on
// both tar command lines.
TEST(WelmotCompare, EachAttributeInTurn)
{
    const change_row rows[] = {
        {"nothing", [](const std::string &) {}, "", false},
        {"perm", [](const std::string &r) { chmod((r + "/t/f").c_str(), 0600); }, "t/f: different perm\n",
         false},
        {"mtime", [](const std::string &r) { set_mtime(r + "/t/f", T + 100); }, "t/f: different mtime\n",
         false},
        {"size", [](const std::string &r) { rewrite(r + "/t/f", "data1 and more\n"); },
         "t/f: different size\n", false},
        {"data", [](const std::string &r) { rewrite(r + "/t/f", "datA1\n"); }, "t/f: different data\n",
         false},
        {"symlink",
         [](const std::string &r) {
             unlink((r + "/t/l").c_str());
             make_symlink("sub", r + "/t/l");
             set_mtime(r + "/t/l", T);
             set_mtime(r + "/t", T);
         },
         "t/l: different symlink\n", false},
        {"type",
         [](const std::string &r) {
             unlink((r + "/t/f").c_str());
             make_dir(r + "/t/f", 0644);
             set_mtime(r + "/t/f", T);
             set_mtime(r + "/t", T);
         },
         "t/f: different type\n", false},
        {"a FIFO in the file's place",
         [](const std::string &r) {
             unlink((r + "/t/f").c_str());
             make_fifo(r + "/t/f", 0644);
             set_mtime(r + "/t/f", T);
             set_mtime(r + "/t", T);
         },
         "t/f: different type\n", false},
        {"uid and gid", [](const std::string &r) { ASSERT_EQ(lchown((r + "/t/f").c_str(), 4321, 8765), 0); },
         "t/f: different uid,gid\n", true},
    };
    for (const change_row &r : rows) {
        if (r.root_only && geteuid() != 0)
            continue;
        SCOPED_TRACE(r.what);
        temp_dir dir;
        make_tree(dir.path);
        ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "t"}, {.cwd = dir.path}).status, 0);
        r.change(dir.path);
        int status = *r.lines ? 1 : 0;
        run_result d = run_program("welmot", {"-d", "-f", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(d.status, status) << d.err;
        EXPECT_EQ(d.out, r.lines);
        EXPECT_EQ(d.err.rfind(USTAR_OPTIONS, 0), 0u) << d.err;
        run_result p = run_program("pelkis", {"f", "a.tar", "-diff"}, {.cwd = dir.path});
        EXPECT_EQ(p.status, status) << p.err;
        EXPECT_EQ(p.out, r.lines);
    }
}

// welmot stores a file with holes as a plain member; against that file, with
// its holes, it is no difference, in every layout that can hold sparse
// members (and so compares "sparse").
TEST(WelmotCompare, PlainMemberOfAFileWithHoles)
{
    temp_dir dir;
    ASSERT_EQ(shell("cd '" + dir.path + "' && truncate -s 1M holey && echo x >> holey"), 0);
    struct stat st = {};
    ASSERT_EQ(stat((dir / "holey").c_str(), &st), 0);
    if ((long long)st.st_blocks * 512 >= (long long)st.st_size)
        GTEST_SKIP() << "the file system of " << dir.path << " keeps no holes";
    for (const char *format : {"pax", "exustar", "xustar", "xvesk", "vesk", "welmot"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(run_program("welmot", {"-c", std::string("H=") + format, "-f", "sp.tar", "holey"},
                              {.cwd = dir.path})
                      .status,
                  0);
        run_result d = run_program("welmot", {"-d", "-f", "sp.tar"}, {.cwd = dir.path});
        EXPECT_NE(d.err.find(",sparse,"), std::string::npos) << d.err;
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.out, "");
    }
}

// What stands at a regular member's name is looked at before it is opened:
// a FIFO (whose waiting writer an open would release) or a device (a tape
// rewinds when closed) is never opened, a file is opened once. The opens
// are those the kernel reports on the object (inotify), read once the run
// has ended.
TEST(WelmotCompare, OnlyFilesAreOpened)
{
    struct row {
        const char *what;
        std::function<void(const std::string &)> make;
        int opens;
        bool root_only;
    } rows[] = {
        {"a FIFO", [](const std::string &p) { make_fifo(p, 0644); }, 0, false},
        {"a device",
         [](const std::string &p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); }, 0,
         true},
        {"a file", [](const std::string &p) { write_file(p, "other\n"); }, 1, false},
    };
    for (const row &r : rows) {
        if (r.root_only && geteuid() != 0)
            continue;
        SCOPED_TRACE(r.what);
        temp_dir dir;
        rewrite(dir / "f", "data1\n");
        ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "f"}, {.cwd = dir.path}).status, 0);
        unlink((dir / "f").c_str());
        r.make(dir / "f");
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (dir / "f").c_str(), IN_OPEN), 0);
        run_result d = run_program("welmot", {"-d", "-f", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(d.status, 1) << d.err;
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < n;
                 at += (ssize_t)sizeof(inotify_event) + ((inotify_event *)(events + at))->len)
                opens += (((inotify_event *)(events + at))->mask & IN_OPEN) != 0;
        close(watch);
        EXPECT_EQ(opens, r.opens);
    }
}

// A hard link broken on disk: the link member's two names are no longer one
// file. The other attributes still agree.
TEST(WelmotCompare, BrokenHardLink)
{
    temp_dir dir;
    make_tree(dir.path);
    ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "t"}, {.cwd = dir.path}).status, 0);
    unlink((dir.path + "/t/h2").c_str());
    rewrite(dir / "t/h2", "linked\n");
    set_mtime(dir / "t", T);
    run_result d = run_program("welmot", {"-d", "-f", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(d.status, 1) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 1u) << d.out;
    EXPECT_TRUE(lines[0] == "t/h2: different hardlink" || lines[0] == "t/h1: different hardlink") << lines[0];
}

// -v adds the listing lines of the member and of the disk file after a
// difference line.
TEST(WelmotCompare, VerboseShowsBothSides)
{
    temp_dir dir;
    make_tree(dir.path);
    ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "t/f"}, {.cwd = dir.path}).status, 0);
    chmod((dir.path + "/t/f").c_str(), 0600);
    run_result d = run_program("welmot", {"-d", "-v", "-f", "a.tar"}, {.cwd = dir.path});
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 3u) << d.out;
    EXPECT_EQ(lines[0], "t/f: different perm");
    EXPECT_NE(lines[1].find("-rw-r--r--"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("-rw-------"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("t/f"), std::string::npos) << lines[2];
}

// A member whose file is gone is reported and counted, without a difference
// line; such a problem outweighs a difference in the status.
TEST(WelmotCompare, MissingFileIsAProblem)
{
    temp_dir dir;
    make_tree(dir.path);
    ASSERT_EQ(run_program("welmot", {"-c", "-f", "a.tar", "t"}, {.cwd = dir.path}).status, 0);
    unlink((dir.path + "/t/f").c_str());
    set_mtime(dir / "t", T);
    chmod((dir.path + "/t/sub").c_str(), 0700);
    run_result d = run_program("welmot", {"-d", "-f", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(d.status, 254);
    EXPECT_EQ(d.out, "t/sub/: different perm\n");
    EXPECT_NE(d.err.find("welmot: No such file or directory. Cannot stat 't/f'.\n"), std::string::npos)
        << d.err;
    EXPECT_NE(d.err.find("Cannot: stat 1,"), std::string::npos) << d.err;
}

namespace {

// Compare runs that find every change time some minutes after the one the
// archive holds, as a restore done a while ago leaves them (the shim makes
// it so: no restore sets a change time, and one done in the same second as
// the archive would hide the difference).
run_options later_ctimes(const std::string &cwd)
{
    return {.cwd = cwd,
            .env = {{"LD_PRELOAD", std::string(VESK_SHIM_DIR) + "/libfslacks_shim.so"},
                    {"VESK_CTIME_LATER", "300"},
                    {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}}};
}

}  // namespace

// Archives of the peer agree with the tree they came from and with the tree
// the peer extracts from them; the compare word of the Solaris command line
// runs the same comparison.
TEST(WelmotCompare, PeerArchivesAgreeWithTheirTrees)
{
    REQUIRE_PEER("tar");
    for (const char *command : {"tar --format=gnu -cf a.tar t", "tar --format=ustar -cf a.tar t",
                                "tar --format=posix -cf a.tar t"}) {
        SCOPED_TRACE(command);
        temp_dir dir;
        make_tree(dir.path);
        ASSERT_EQ(shell("cd '" + dir.path + "' && " + command), 0);
        run_result d = run_program("welmot", {"-d", "-f", "a.tar"}, {.cwd = dir.path});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.out, "");
        run_result p = run_program("pelkis", {"f", "a.tar", "-diff"}, {.cwd = dir.path});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, "");
        make_dir(dir / "x");
        ASSERT_EQ(shell("cd '" + dir.path + "/x' && tar -xpf ../a.tar"), 0);
        d = run_program("welmot", {"-d", "-f", "../a.tar"}, later_ctimes(dir / "x"));
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.out, "");
    }
}

// A tree restored with -p from an archive of any layout that stores change
// times agrees with it: no restore can set a change time, so the comparison
// leaves it out, as it leaves out the access time; and so right after a
// creation that set the access times back (which changes the change times).
// What a restore sets is still compared.
TEST(WelmotCompare, RestoredTreeAgreesWithItsArchive)
{
    temp_dir dir;
    make_tree(dir.path);
    const char *layouts[] = {"pax", "exustar", "xustar", "xvesk", "vesk"};
    for (std::string layout : layouts)
        ASSERT_EQ(run_program("welmot", {"-c", "H=" + layout, "-f", layout + ".tar", "t"}, {.cwd = dir.path})
                      .status,
                  0);
    ASSERT_EQ(
        run_program("welmot", {"-c", "--atime-preserve", "H=pax", "-f", "kept.tar", "t"}, {.cwd = dir.path})
            .status,
        0);
    run_result kept = run_program("welmot", {"-d", "-f", "kept.tar"}, later_ctimes(dir.path));
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_EQ(kept.out, "");
    for (std::string layout : layouts) {
        SCOPED_TRACE(layout);
        std::string x = dir / ("x-" + layout);
        make_dir(x);
        ASSERT_EQ(run_program("welmot", {"-xpf", "../" + layout + ".tar"}, {.cwd = x}).status, 0);
        run_result d = run_program("welmot", {"-d", "-f", "../" + layout + ".tar"}, later_ctimes(x));
        EXPECT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(d.err.find("ctime"), std::string::npos) << d.err;  // not in the "diffopts=" line

        rewrite(x + "/t/f", "datA1\n");
        chmod((x + "/t/sub").c_str(), 0700);
        d = run_program("welmot", {"-d", "-f", "../" + layout + ".tar"}, later_ctimes(x));
        EXPECT_EQ(d.status, 1) << d.err;
        std::vector<std::string> lines = lines_of(d.out);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"t/f: different data", "t/sub/: different perm"}));
    }
}

// Like extraction, comparison stays below the current directory: a name with
// ".." and a way through a link that leads outside are refused, and the
// files there are neither read nor looked at.
TEST(WelmotCompare, NothingOutsideIsRead)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    rewrite(dir / "out/s", "secret\n");
    rewrite(dir / "w/ok", "ok\n");
    make_symlink("../out", dir / "w/lnk");
    ASSERT_EQ(shell("cd '" + dir.path + "/w' && tar --format=ustar -cPf ../dd.tar ../out/s ok lnk/s"), 0);
    rewrite(dir / "out/s", "SECRET\n");
    run_result d = run_program("welmot", {"-d", "-f", "../dd.tar"}, {.cwd = dir / "w"});
    EXPECT_EQ(d.status, 254);
    EXPECT_EQ(d.out, "");
    EXPECT_NE(d.err.find("welmot: '../out/s' contains '..', skipping ...\n"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("welmot: 'lnk/s' lies beyond a symbolic link that leads outside, skipping ...\n"),
              std::string::npos)
        << d.err;
    EXPECT_NE(d.err.find("Skipped for security reason: path name 2,"), std::string::npos) << d.err;

    // Allowed, ".." is followed: the file outside shows its change.
    d = run_program("welmot", {"-d", "-..", "-f", "../dd.tar"}, {.cwd = dir / "w"});
    EXPECT_EQ(d.out, "../out/s: different data\n");
}

// A directory member with its entry list (dump mode) is compared with the
// directory's entries on disk.
TEST(WelmotCompare, DirectoryEntryLists)
{
    temp_dir dir;
    write_file(dir / "t/a", "");
    write_file(dir / "t/b", "");
    set_mtime(dir / "t", T);
    auto archive = [&](const std::string &list) {
        tar_header t;
        t.name = "t/";
        t.type = '5';
        t.mode = 0755;
        t.uid = getuid();
        t.gid = getgid();
        t.mtime = T;
        tar_header x = t;
        x.name = "PaxHeader/t";
        x.type = 'x';
        x.mode = 0644;
        write_file(dir / "d.tar",
                   pax_member(pax_record("KORVAN.dir", list), x) + tar_member(t, "") + tar_end());
    };
    chmod((dir.path + "/t").c_str(), 0755);
    archive(std::string("\1b\0\1a\0", 6));
    run_result d = run_program("welmot", {"-d", "-f", "d.tar"}, {.cwd = dir.path});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "");

    archive(std::string("\1a\0\1x\0", 6));
    d = run_program("welmot", {"-d", "-v", "-v", "-f", "d.tar"}, {.cwd = dir.path});
    EXPECT_EQ(d.status, 1) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_GE(lines.size(), 3u) << d.out;
    EXPECT_EQ(lines[0], "Only on disk 't/': 'b'");
    EXPECT_EQ(lines[1], "Only in archive 't/': 'x'");
    EXPECT_EQ(lines[2], "t/: different dir");
}
