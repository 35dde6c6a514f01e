// What extraction and compare know without asking the host: the system
// calls made per file (counted with strace, never timed), and the directories
// where the host decides a new file's group or modes itself, which must still
// be looked at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;

namespace {

constexpr int DIRS = 2, FILES_PER_DIR = 150, FILES = DIRS * FILES_PER_DIR;

// A tree of small files in DIRS directories, archived by the peer tar into
// "a.tar" beside it.
struct tree {
    temp_dir dir;
    std::string src = dir / "src";
    tree()
    {
        make_dir(src);
        for (int d = 0; d < DIRS; d++) {
            std::string sub = src + "/d" + std::to_string(d);
            make_dir(sub);
            for (int f = 0; f < FILES_PER_DIR; f++)
                write_file(sub + "/f" + std::to_string(f), std::string((size_t)(f * 37 % 3000), 'x'));
        }
        EXPECT_EQ(shell("cd '" + src + "' && tar -cf ../a.tar d0 d1"), 0);
    }
};

// The calls of one run by name, from strace's summary; descriptors: the
// limit of open descriptors it runs under (0: as the tests run).
std::map<std::string, long> calls_of(const std::string &cwd, const std::vector<std::string> &args,
                                     int descriptors = 0)
{
    std::string summary = cwd + "/../calls";
    std::vector<std::string> argv = {"-f", "-c", "-o", summary, program_path("welmot")};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options o;
    o.cwd = cwd;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under a tracer
    std::string tracer = "/usr/bin/strace";
    if (descriptors) {
        argv.insert(argv.begin(),
                    {"-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"", tracer});
        tracer = "/bin/sh";
    }
    run_result r = run(tracer, argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, long> calls;
    std::istringstream in(read_file(summary));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        // "% time seconds usecs/call calls [errors] syscall"
        if (f.size() >= 5 && isdigit((unsigned char)f[3][0]) && f.back() != "total")
            calls[f.back()] = std::stol(f[3]);
    }
    return calls;
}

long stat_calls(std::map<std::string, long> &c) { return c["newfstatat"] + c["fstat"] + c["statx"]; }

}  // namespace

// Extracting a file costs: making it without a name, its data, its times,
// its name, one look at what it is through its descriptor (its device and
// inode, which make it the run's own: a later member of its name replaces
// it), the close. Its directory is resolved once for the files that share
// it; nothing is looked at before (the new file's mode and owner follow
// from its directory). The default sync adds the times set once the data
// is on the disk, and one sync of the file system for many files instead
// of one per file. Where no later member can replace a file, it is not
// looked at.
TEST(ExtractCalls, SmallFilesCostSixCallsEach)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tree t;
    for (bool durable : {false, true}) {
        SCOPED_TRACE(durable ? "default sync" : "--no-fsync");
        std::string out = t.dir / (durable ? "synced" : "unsynced");
        make_dir(out);
        std::vector<std::string> args = {"-xf", "../a.tar"};
        if (!durable)
            args.push_back("--no-fsync");
        std::map<std::string, long> c = calls_of(out, args);
        EXPECT_EQ(c["linkat"], FILES);
        EXPECT_EQ(c["utimensat"], (durable ? 2 : 1) * FILES + DIRS);
        EXPECT_GE(stat_calls(c), FILES);
        EXPECT_LT(stat_calls(c), FILES + FILES / 10);
        EXPECT_LT(c["openat2"], FILES / 10);
        EXPECT_LT(c["fsync"] + c["syncfs"], FILES / 10);
        EXPECT_TRUE(compare_trees(t.src, out).empty());
    }
    // Under -k no member replaces anything: the rules look at each name
    // first, the files made are not looked at.
    std::string out = t.dir / "kept";
    make_dir(out);
    std::map<std::string, long> c = calls_of(out, {"-xkf", "../a.tar", "--no-fsync"});
    EXPECT_EQ(c["linkat"], FILES);
    EXPECT_LT(stat_calls(c), FILES + FILES / 10);
}

// Naming a file over an older one: the link that finds the name taken, the
// rules' look, a look at what stands there, the link under a name of its
// own, the exchange, the rules' look at what came back, its removal; then,
// as at a free name, the look at the file that took the name.
TEST(ExtractCalls, FileOverAnOlderOneCostsSevenCallsToName)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tree t;
    std::string out = t.dir / "out";
    make_dir(out);
    ASSERT_EQ(shell("cd '" + out + "' && tar -xf ../a.tar && find . -type f -exec touch -d @1000000000 {} +"),
              0);
    std::map<std::string, long> c = calls_of(out, {"-xf", "../a.tar", "--no-fsync"});
    EXPECT_EQ(c["linkat"], 2 * FILES);
    EXPECT_EQ(c["renameat2"], FILES);
    EXPECT_EQ(c["unlinkat"], FILES);
    EXPECT_LT(stat_calls(c), 4 * FILES + FILES / 10);
    EXPECT_TRUE(compare_trees(t.src, out).empty());
}

// A low descriptor limit makes small windows of files waiting for their
// sync: each window is still synced as one, never each of its files on its
// own (a sync costs about as much for one file as for a window of them).
TEST(ExtractCalls, LowDescriptorLimitStillSyncsAWindowAtATime)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tree t;
    std::string out = t.dir / "out";
    make_dir(out);
    std::map<std::string, long> c = calls_of(out, {"-xf", "../a.tar"}, 32);
    EXPECT_LT(c["fsync"] + c["syncfs"], FILES / 5);
    EXPECT_TRUE(compare_trees(t.src, out).empty());
}

// A durable run that ends well has everything it set on the disk: after
// the last times it sets (the last files', the directories') one more sync
// of the file system; --no-fsync leaves every sync out.
TEST(ExtractCalls, DurableRunSyncsAfterItsLastTimes)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tree t;
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "default sync" : "--no-fsync");
        std::string out = t.dir / (durable ? "synced" : "unsynced");
        make_dir(out);
        std::string trace = t.dir / "trace";
        run_options o;
        o.cwd = out;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        std::vector<std::string> args = {
            "-f",  "-qq",     "-e", "trace=utimensat,syncfs", "-o", trace, program_path("welmot"),
            "-xf", "../a.tar"};
        if (!durable)
            args.push_back("--no-fsync");
        run_result r = run("/usr/bin/strace", args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(read_file(trace));
        std::string line;
        int n = 0, last_times = 0, last_sync = 0;
        while (std::getline(in, line)) {
            n++;
            if (line.find("utimensat(") != std::string::npos)
                last_times = n;
            if (line.find("syncfs(") != std::string::npos && line.find("= 0") != std::string::npos)
                last_sync = n;
        }
        EXPECT_GT(last_times, 0);
        if (durable) {
            EXPECT_GT(last_sync, last_times) << read_file(trace);
        } else {
            EXPECT_EQ(last_sync, 0) << read_file(trace);
        }
    }
}

// A durable run syncs, after the last times it sets, every file system it
// made or changed anything on, once each: also one that got only
// directories, symbolic links, a special file, a hard link or times (a file
// system mounted inside the target, in a mount namespace of the run's own:
// skipped where the tests may not make one).
TEST(ExtractCalls, DurableRunSyncsEveryFileSystemItChanged)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    if (geteuid() != 0 || shell("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace of its own here";
    auto member = [](const char *name, char type, const char *link) {
        tar_header h;
        h.name = name;
        h.type = type;
        h.mode = type == '5' ? 0755 : 0644;
        h.mtime = 1000000000;
        h.linkname = link;
        return tar_member(h, "");
    };
    struct row {
        const char *what;
        std::string archive;
        const char *before;  // made on the mounted file system before the run
    } rows[] = {
        {"directories and a symbolic link",
         member("m/", '5', "") + member("m/sub/", '5', "") + member("m/sub/link", '2', "t"), "true"},
        {"a special file", member("m/fifo", '6', ""), "true"},
        {"a hard link to a file that stood there", member("m/b", '1', "m/a"), "echo a > m/a"},
        {"the times of the mounted directory", member("m/", '5', ""), "true"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::string out = dir / "out", trace = dir / "trace";
        make_dir(out);
        make_dir(out + "/m");
        write_file(dir / "a.tar", pad_record(c.archive + tar_end()));
        // The leak check cannot run under a tracer.
        std::string line = "cd '" + out + "' && ASAN_OPTIONS=detect_leaks=0 unshare -m sh -c '" +
                           "mount -t tmpfs none m && " + c.before +
                           " && exec strace -f -qq -y -o ../trace -e trace=" +
                           "syncfs,utimensat,mkdirat,symlinkat,mknodat,linkat \"$0\" -xf ../a.tar' '" +
                           program_path("welmot") + "' 2>&1";
        ASSERT_EQ(shell(line), 0) << read_file(trace);
        // The file systems synced after the last change, by the path strace gives.
        std::istringstream in(read_file(trace));
        std::multiset<std::string> synced;
        for (std::string l; std::getline(in, l);) {
            if (l.find("syncfs(") == std::string::npos) {
                synced.clear();
                continue;
            }
            size_t from = l.find('<'), to = l.find('>');
            if (l.find(") = 0") != std::string::npos && from != std::string::npos && to > from)
                synced.insert(l.substr(from + 1, to - from - 1));
        }
        std::multiset<std::string> wanted = {out, out + "/m"};
        EXPECT_TRUE(synced == wanted) << read_file(trace);
    }
}

// Compare opens each file once, through the directory it resolved for it.
TEST(ExtractCalls, CompareOpensEachFileOnce)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    tree t;
    std::map<std::string, long> c = calls_of(t.src, {"-df", "../a.tar"});
    EXPECT_LT(c["openat2"], FILES / 10);
    EXPECT_LE(c["openat"], FILES + 40);
    EXPECT_LE(stat_calls(c), FILES + 40);
    // Files without holes are not asked where their first hole is.
    EXPECT_LT(c["lseek"], FILES / 10);
}

// Where the directory decides a new file's group (set-group-id) or modes
// (a default access control list), the member's own still win. The archive
// holds the files only: the directories stay as they are.
TEST(ExtractCalls, DirectoriesThatDecideForTheHost)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a directory of another group needs root";
    tree t;
    ASSERT_EQ(shell("cd '" + t.src + "' && tar -cf ../files.tar d0/f* d1/f*"), 0);
    std::string out = t.dir / "out";
    make_dir(out);
    make_dir(out + "/d0");
    make_dir(out + "/d1");
    ASSERT_EQ(chown((out + "/d0").c_str(), 0, 4321), 0);
    ASSERT_EQ(chmod((out + "/d0").c_str(), 02755), 0);
    // Default entries: owner rwx, group r-x, others nothing.
    const unsigned char acl[] = {2, 0, 0,    0,    1,    0,    7,    0, 0xff, 0xff, 0xff, 0xff, 4,    0,
                                 5, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 0,    0,    0xff, 0xff, 0xff, 0xff};
    if (setxattr((out + "/d1").c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no access control lists here";
    run_result r = run_program("welmot", {"-xf", "../files.tar", "--no-fsync"}, {.cwd = out});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((out + "/d0/f1").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u);
    ASSERT_EQ(stat((out + "/d1/f1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// What a directory gives its new files changes when the run sets its owner
// or mode: a member "./" that comes after the first file makes the target
// directory's group another, and a set-group-id file after it still ends
// with its member's group and bits.
TEST(ExtractCalls, DirectoriesChangedByTheRunDecideAfresh)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a directory of another group needs root";
    temp_dir dir;
    std::string out = dir / "out";
    make_dir(out);
    ASSERT_EQ(chown(out.c_str(), 0, 4321), 0);
    ASSERT_EQ(chmod(out.c_str(), 02755), 0);
    auto member = [](const char *name, char type, int64_t mode, int64_t gid, const std::string &data) {
        tar_header h;
        h.name = name;
        h.type = type;
        h.mode = mode;
        h.gid = gid;
        return tar_member(h, data);
    };
    write_file(dir / "a.tar", member("a", '0', 0644, 4321, "a\n") + member("./", '5', 02755, 4322, "") +
                                  member("f", '0', 02755, 4321, "f\n") + tar_end());
    run_result r = run_program("welmot", {"-xf", "../a.tar", "--no-fsync"}, {.cwd = out});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4322u);
    ASSERT_EQ(stat((out + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 02755u);
}
