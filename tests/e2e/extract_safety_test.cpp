// Extraction never reaches outside its target nor acts on the wrong object:
// small crafted archives, each with what must stand inside and outside the
// target afterwards, through every command line that extracts; and the races
// of a second user, made certain (an archive fed through a FIFO in two
// halves, the change made in between).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

extern char **environ;

using namespace harness;
using sample::count_of;

namespace {

// ---- A small builder of tar archives ----

struct member {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    uint64_t uid = 0, gid = 0;
    int64_t mtime = 1600000000;
    std::map<std::string, std::string> pax;  // an extended header of its own when not empty
};

member m(const std::string &name, char type, const std::string &data = "", const std::string &link = "")
{
    member r;
    r.name = name, r.type = type, r.data = data, r.link = link;
    return r;
}

member newer(member x)
{
    x.mtime = 2000000000;
    return x;
}

std::string header(const std::string &name, char type, uint64_t size, const std::string &link, unsigned mode,
                   uint64_t uid, uint64_t gid, int64_t mtime)
{
    tar_header h;
    h.name = name;
    h.type = type;
    h.mode = mode;
    h.uid = (int64_t)uid;
    h.gid = (int64_t)gid;
    h.size = (int64_t)size;
    h.mtime = mtime;
    h.linkname = link;
    h.sum = sum_end::blank_nul;  // six digits, a blank, a NUL
    return tar_header_bytes(h);
}

// The members, then NUL bytes to the end of the record, which end the
// archive: a whole record of them when the members fill their last one.
std::string tar_of(const std::vector<member> &members)
{
    std::string out;
    for (const member &m : members) {
        if (!m.pax.empty()) {
            std::string records;
            for (const auto &kv : m.pax)
                records += pax_record(kv.first, kv.second);
            out += header("PaxHeader/" + m.name, 'x', records.size(), "", 0644, 0, 0, m.mtime);
            out += pad_blocks(records);
        }
        out += header(m.name, m.type, m.data.size(), m.link, m.mode, m.uid, m.gid, m.mtime);
        out += pad_blocks(m.data);
    }
    out += std::string(TAR_RECORD - out.size() % TAR_RECORD, '\0');
    return out;
}

// ---- Running the extractors ----

// An extracting command line: the archive is "../a", the current directory
// the target; modes, owners and times restored.
struct extractor {
    const char *program;
    std::vector<std::string> args;
    bool directory_modes;  // the command line asks for the modes of directories too
};

const extractor extractors[] = {
    {"welmot", {"-xpf", "../a"}, true},
    {"ronth", {"-r", "-pe", "-f", "../a"}, true},
    {"pelkis", {"xf", "../a"}, false},
    {"dusket", {"-idmu", "-I", "../a"}, false},
};

// The same command lines without the options that replace whatever stands
// (pax's and cpio's unconditional extraction): the rules keep a newer file.
const extractor keeping_extractors[] = {
    {"welmot", {"-xf", "../a"}, true},        {"ronth", {"-r", "-u", "-f", "../a"}, true},
    {"pelkis", {"xf", "../a"}, false},        {"dusket", {"-idm", "-I", "../a"}, false},
    {"dusket", {"-id", "-I", "../a"}, false},
};

run_result extract_with(const extractor &x, const std::string &target,
                        const std::vector<std::string> &more = {})
{
    std::vector<std::string> args = x.args;
    args.insert(args.end(), more.begin(), more.end());
    return run_program(x.program, args, {.cwd = target});
}

// welmot extracting "../a" into target under the descriptor limit given.
run_result extract_with_limit(const std::string &target, int descriptors, const std::string &options = "")
{
    run_options o;
    o.cwd = target;
    return run("/bin/sh",
               {"-c", "ulimit -n " + std::to_string(descriptors) + " && exec '" + program_path("welmot") +
                          "' -xf ../a " + options},
               o);
}

struct stat look(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A work place: the archive "a", the target "t" and a directory "outside"
// that no member may touch (private, root's, an old time).
struct place {
    temp_dir dir;
    std::string target = dir / "t", outside = dir / "outside";
    place()
    {
        make_dir(target);
        make_dir(outside, 0700);
        write_file(outside + "/keep", "outside\n", 0600);
        set_mtime(outside, 1000000000);
    }
    void archive(const std::vector<member> &members) { write_file(dir / "a", tar_of(members)); }
    // Nothing outside changed: its mode, owner, time and contents.
    void outside_untouched()
    {
        struct stat st = look(outside);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        EXPECT_EQ(read_file(outside + "/keep"), "outside\n");
        EXPECT_EQ(shell("test $(ls -A " + outside + " | wc -l) = 1"), 0) << "new files outside";
    }
};

bool root() { return geteuid() == 0; }

// Whether strace can run the programs here, injecting faults.
bool strace_usable()
{
    return !find_peer("strace").empty() && shell("strace -qq -o /dev/null true 2>/dev/null") == 0;
}

}  // namespace

// A directory member acts on a directory only, never through a link standing
// at its name (made by the same archive or found on disk).
TEST(ExtractSafety, DirectoryMemberNeverActsThroughALink)
{
    if (!root())
        GTEST_SKIP() << "owners are restored only by root";
    for (const extractor &x : extractors) {
        for (const char *dir_name : {"d/", "d//", "d"}) {
            SCOPED_TRACE(std::string(x.program) + " " + dir_name);
            place p;
            member link = m("d", '2');
            member dir = m(dir_name, '5');
            dir.mode = 0777, dir.uid = dir.gid = 65534, dir.mtime = 1900000000;
            link.link = p.outside;
            p.archive({link, dir, m("after", '0', "still read\n")});
            run_result r = extract_with(x, p.target);
            EXPECT_NE(r.status, 0) << r.err;
            p.outside_untouched();
            EXPECT_EQ(read_file(p.target + "/after"), "still read\n");
        }
    }
}

// A hard link creates a name and sets no attribute: the file it links to
// keeps its mode and owner, and a link to a symbolic link is no problem.
TEST(ExtractSafety, HardLinkSetsNoAttribute)
{
    for (const extractor &x : extractors) {
        SCOPED_TRACE(x.program);
        place p;
        write_file(p.target + "/shadow", "secret\n", 0600);
        member h = m("h", '1');
        h.link = "shadow", h.mode = 06777, h.uid = h.gid = 4242;
        member s = m("s", '2');
        s.link = "nowhere";
        member hs = m("hs", '1');
        hs.link = "s";
        p.archive({h, s, hs});
        run_result r = extract_with(x, p.target);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat shadow = look(p.target + "/shadow");
        EXPECT_EQ(shadow.st_mode & 07777, 0600u);
        EXPECT_EQ(shadow.st_uid, geteuid());
        EXPECT_EQ(look(p.target + "/h").st_ino, shadow.st_ino);
        EXPECT_EQ(look(p.target + "/hs").st_ino, look(p.target + "/s").st_ino);
    }
}

// The data a hard link carries in an archive with extended headers is
// stepped over: the members after it are read where they are. Older
// writers put the file's size into a link's header, some with the data
// after it: a link whose next block is no header has its data there.
TEST(ExtractSafety, HardLinkDataIsSteppedOver)
{
    member a = m("a", '0', std::string(600, 'A')), z = m("z", '0', "last\n");
    member pax_link = m("h", '1', std::string(700, 'H'), "a");
    pax_link.pax["comment"] = "a link with data";
    // The size without the data: the next header follows at once.
    std::string sized =
        tar_of({a}).substr(0, 3 * TAR_BLOCK) + header("h", '1', 700, "a", 0644, 0, 0, 1600000000);
    sized += tar_of({z});
    struct row {
        const char *what;
        std::string bytes;
    } rows[] = {
        {"extended header", tar_of({a, pax_link, z})},
        {"ustar, data after the link", tar_of({a, m("h", '1', std::string(700, 'H'), "a"), z})},
        {"ustar, size without data", sized},
    };
    for (const row &w : rows) {
        for (const extractor &x : extractors) {
            SCOPED_TRACE(std::string(w.what) + " " + x.program);
            place p;
            write_file(p.dir / "a", w.bytes);
            run_result r = extract_with(x, p.target);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(p.target + "/h"), std::string(600, 'A'));
            EXPECT_EQ(read_file(p.target + "/z"), "last\n");
        }
    }
}

// Members extracted over an older copy of themselves replace it whatever
// their type; two names that already are one file need nothing more.
TEST(ExtractSafety, MembersReplaceAnOlderCopyOfThemselves)
{
    place p;
    for (const char *name : {"a", "b", "s", "p"}) {
        write_file(p.target + "/" + name, std::string("old ") + name + "\n");
        set_mtime(p.target + "/" + name, 1000000000);
    }
    member a = m("a", '0', "new\n");
    member b = m("b", '1', "", "a");
    member s = m("s", '2', "", "a");
    member fifo = m("p", '6');
    p.archive({a, b, s, fifo});
    run_result r = extract_with(extractors[0], p.target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p.target + "/b"), "new\n");
    EXPECT_EQ(look(p.target + "/b").st_ino, look(p.target + "/a").st_ino);
    EXPECT_TRUE(S_ISLNK(look(p.target + "/s").st_mode));
    EXPECT_TRUE(S_ISFIFO(look(p.target + "/p").st_mode));

    r = extract_with(extractors[0], p.target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("'b' from/to identical"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("current 'b' newer"), std::string::npos) << r.err;
}

// A restore run again over the tree it made, as an interrupted one is: a
// hard link whose name already holds its file is done, without a problem;
// another file at that name is judged by the rules as on a first run.
TEST(ExtractSafety, RerunFindsItsHardLinksDone)
{
    for (const extractor &x : extractors) {
        SCOPED_TRACE(x.program);
        place p;
        p.archive({m("a", '0', "x\n"), m("b", '1', "", "a")});
        for (int run = 1; run <= 2; run++) {
            run_result r = extract_with(x, p.target);
            EXPECT_EQ(r.status, 0) << "run " << run << "\n" << r.err;
            EXPECT_EQ(r.err.find("identical"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Skipped same file"), std::string::npos) << r.err;
        }
        EXPECT_EQ(look(p.target + "/b").st_ino, look(p.target + "/a").st_ino);

        ASSERT_EQ(unlink((p.target + "/b").c_str()), 0);
        write_file(p.target + "/b", "other\n");
        set_mtime(p.target + "/b", 1000000000);
        run_result r = extract_with(x, p.target);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(look(p.target + "/b").st_ino, look(p.target + "/a").st_ino);
    }
}

mode_t type_of(char typeflag) { return typeflag == '2' ? S_IFLNK : typeflag == '6' ? S_IFIFO : S_IFREG; }

// The last copy of a name in the archive wins: a later member replaces
// what the run made of an earlier one, whatever its times and either's
// type, by default (where the earlier file may still wait for its sync with
// times 0) as with --no-fsync, on every command line that keeps a newer
// file it did not make, except pax -u, where the newest copy wins.
TEST(ExtractSafety, LaterMemberReplacesWhatTheRunMadeOfItsNameWhateverTheTimes)
{
    struct row {
        member earlier, later;
        mode_t type;  // of what stands at the name at the end
        const char *data;
    } rows[] = {
        {newer(m("a", '0', "NEW\n")), m("a", '0', "OLD\n"), S_IFREG, "OLD\n"},
        {newer(m("a", '0', "NEW\n")), m("a", '2', "", "elsewhere"), S_IFLNK, nullptr},
        {newer(m("a", '0', "NEW\n")), m("a", '1', "", "b"), S_IFREG, "b\n"},
        {newer(m("a", '2', "", "elsewhere")), m("a", '0', "OLD\n"), S_IFREG, "OLD\n"},
        {newer(m("a", '6')), m("a", '0', "OLD\n"), S_IFREG, "OLD\n"},
    };
    for (const row &c : rows)
        for (const extractor &x : keeping_extractors)
            for (bool durable : {true, false}) {
                SCOPED_TRACE(std::string(x.program) + " " + x.args[0] + (durable ? "" : " --no-fsync"));
                SCOPED_TRACE(std::string("a member of type ") + c.later.type + " after one of type " +
                             c.earlier.type);
                place p;
                p.archive({m("b", '0', "b\n"), c.earlier, c.later});
                run_result r = extract_with(x, p.target,
                                            durable ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"--no-fsync"});
                EXPECT_EQ(r.status, 0) << r.err;
                struct stat a = look(p.target + "/a");
                if (std::string(x.program) == "ronth") {
                    // pax -u weighs the later copy against the earlier one: the
                    // newest wins.
                    EXPECT_EQ(count_of(r.err, "current 'a' newer."), 1u) << r.err;
                    EXPECT_EQ(a.st_mode & S_IFMT, type_of(c.earlier.type));
                    continue;
                }
                EXPECT_EQ(count_of(r.err, "newer"), 0u) << r.err;
                EXPECT_EQ(a.st_mode & S_IFMT, c.type);
                if (c.data) {
                    EXPECT_EQ(read_file(p.target + "/a"), c.data);
                }
                if (c.later.type == '1') {
                    EXPECT_EQ(a.st_ino, look(p.target + "/b").st_ino);
                } else if (c.later.type == '0') {
                    EXPECT_EQ(a.st_nlink, 1u);
                }
                EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 2"), 0)
                    << "a name of its own stayed";
            }
}

// Wherever the sync window's bounds fall between a file and a later member
// of its name (a low descriptor limit makes windows of a few files), the
// later member replaces it, with its own times: the window landing on the
// file replaced sets nothing at the name.
TEST(ExtractSafety, LaterMemberReplacesAFileWaitingForItsSyncOrNot)
{
    for (int between = 0; between <= 12; between++) {
        SCOPED_TRACE(std::to_string(between) + " files between");
        place p;
        std::vector<member> members = {newer(m("a", '0', "NEW\n"))};
        for (int i = 0; i < between; i++)
            members.push_back(m("f" + std::to_string(i), '0', "f\n"));
        members.push_back(m("a", '0', "OLD\n"));
        p.archive(members);
        run_result r = extract_with_limit(p.target, 40);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "newer"), 0u) << r.err;
        EXPECT_EQ(read_file(p.target + "/a"), "OLD\n");
        EXPECT_EQ(look(p.target + "/a").st_mtime, 1600000000);
    }
}

// With nearly every descriptor taken by what the run holds anyway, the
// files waiting for their sync give theirs back: every file is made, with
// its member's times, and every directory gets its times at the end, as
// without the sync.
TEST(ExtractSafety, FilesWaitingForTheirSyncGiveWayWhenDescriptorsRunOut)
{
    std::vector<member> members = {m("d1/", '5'), m("d1/e/", '5'), m("d2/", '5'), m("d2/e/", '5')};
    for (int i = 0; i < 60; i++)
        members.push_back(m((i % 3 ? "d" + std::to_string(i % 3) + "/e/f" : "f") + std::to_string(i), '0',
                            std::to_string(i)));
    for (int descriptors : {8, 9, 10})
        for (const char *mode : {"", "--no-fsync"}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(descriptors) + " " + mode);
            place p;
            p.archive(members);
            run_result r = extract_with_limit(p.target, descriptors, mode);
            EXPECT_EQ(r.status, 0) << r.err;
            for (const member &x : members) {
                if (x.type == '0') {
                    EXPECT_EQ(read_file(p.target + "/" + x.name), x.data);
                }
                EXPECT_EQ(look(p.target + "/" + x.name).st_mtime, x.mtime) << x.name;
            }
        }
}

// A member that replaces a link on the way to the directory kept for the
// files before it: the next file of that directory resolves its way afresh
// and is refused, as its way now meets a file; it never goes into the
// directory the link led to.
TEST(ExtractSafety, ReplacedLinkOnTheWayEndsTheKeptDirectory)
{
    struct row {
        const char *what;
        std::vector<member> members;
        const char *never_made;
    } rows[] = {
        {"a file at the top level replaces the link",
         {m("real/", '5'), m("l", '2', "", "real"), m("l/f1", '0', "1\n"), newer(m("l", '0', "file\n")),
          m("l/f2", '0', "2\n")},
         "real/f2"},
        {"a file in the kept directory replaces the link",
         {m("l", '2', "", "."), m("l/f1", '0', "1\n"), newer(m("l/l", '0', "file\n")), m("l/f2", '0', "2\n")},
         "f2"},
    };
    for (const row &w : rows)
        for (const extractor &x : extractors) {
            SCOPED_TRACE(std::string(w.what) + " " + x.program);
            place p;
            p.archive(w.members);
            run_result r = extract_with(x, p.target);
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_EQ(read_file(p.target + "/l"), "file\n");
            EXPECT_FALSE(exists(p.target + "/" + w.never_made));
        }
}

// Directories that come after their contents, or that exist already, take
// their member's owner, mode and times: no newer test applies to them.
TEST(ExtractSafety, ExistingAndLaterDirectoriesTakeTheirAttributes)
{
    if (!root())
        GTEST_SKIP() << "owners are restored only by root";
    for (const extractor &x : extractors) {
        SCOPED_TRACE(x.program);
        place p;
        member f = m("top/a/f", '0', "f\n");
        member a = m("top/a/", '5');
        a.mode = 0700, a.uid = a.gid = 65534, a.mtime = 1000000001;
        member top = m("top/", '5');
        top.mode = 0750, top.uid = top.gid = 65534, top.mtime = 1000000002;
        member dot = m("./", '5');
        dot.mode = 0710, dot.uid = dot.gid = 65534, dot.mtime = 1000000003;
        p.archive({f, a, top, dot});
        run_result r = extract_with(x, p.target);
        EXPECT_EQ(r.status, 0) << r.err;
        struct {
            std::string path;
            unsigned mode;
            time_t mtime;
        } expect[] = {{p.target + "/top/a", 0700, 1000000001},
                      {p.target + "/top", 0750, 1000000002},
                      {p.target, 0710, 1000000003}};
        for (const auto &e : expect) {
            struct stat st = look(e.path);
            if (x.directory_modes) {
                EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
            }
            EXPECT_EQ(st.st_uid, 65534u) << e.path;
            EXPECT_EQ(st.st_mtime, e.mtime) << e.path;
        }
    }
}

// A plain file where a directory member goes: the user's removal replaces
// it; keeping old files says it exists.
TEST(ExtractSafety, PlainFileWhereADirectoryGoes)
{
    place p;
    p.archive({m("n/", '5'), m("n/f", '0', "inside\n")});
    write_file(p.target + "/n", "plain\n");
    set_mtime(p.target + "/n", 1000000000);
    run_result r = extract_with(extractors[0], p.target, {"-k"});
    EXPECT_NE(r.err.find("file 'n/' exists."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("File 'n/' not removed."), std::string::npos) << r.err;
    r = extract_with(extractors[0], p.target, {"-U"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p.target + "/n/f"), "inside\n");
}

// Kept directory attributes go to the directory they were kept for, never
// to what took its name meanwhile: a link to the outside, or a file.
TEST(ExtractSafety, KeptDirectoryAttributesOnlyOnTheirDirectory)
{
    place p;
    member pd = m("p/", '5');
    pd.mode = 0777, pd.mtime = 1900000000;
    // The later members are newer than the directories made by this run.
    member pl = m("p", '2');
    pl.link = p.outside, pl.mtime = 2000000000;
    member qd = m("q/", '5');
    qd.mode = 0701, qd.mtime = 1900000000;
    member qf = m("q", '0', "file\n");
    qf.mode = 0640, qf.mtime = 2000000000;
    p.archive({pd, m("p/f", '0', "x\n"), pl, qd, qf});
    run_result r = extract_with(extractors[0], p.target, {"-U", "--recursive-unlink"});
    EXPECT_EQ(r.status, 0) << r.err;
    p.outside_untouched();
    struct stat q = look(p.target + "/q");
    EXPECT_TRUE(S_ISREG(q.st_mode));
    EXPECT_EQ(q.st_mode & 07777, 0640u);
    EXPECT_EQ(q.st_mtime, 2000000000);
    EXPECT_EQ(read_file(p.target + "/p/keep"), "outside\n");  // p is the link now
}

// A target deeper than the host's longest path: members are made there too,
// also through a link that stays inside.
TEST(ExtractSafety, DeepTargetBeyondTheLongestPath)
{
    place p;
    std::string deep = p.target;
    std::string component(200, 'd');
    int fd = open(p.target.c_str(), O_PATH | O_DIRECTORY);
    while (deep.size() <= PATH_MAX + 100) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
        int next = openat(fd, component.c_str(), O_PATH | O_DIRECTORY);
        close(fd);
        fd = next;
        deep += "/" + component;
    }
    // Through a link that stays inside: judged by where it leads.
    p.archive({m("real/", '5'), m("sub", '2', "", "real"), m("sub/f", '0', "deep\n")});
    run_result r = run_program("welmot", {"-x", "-C", deep, "-f", p.dir / "a"}, {.cwd = p.dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    int f = openat(fd, "real/f", O_RDONLY);
    ASSERT_GE(f, 0);
    char buf[16] = {};
    EXPECT_EQ(read(f, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "deep\n");
    close(f);
    close(fd);
}

namespace {

// welmot extracting an archive that the test writes through a FIFO, with a
// pipe of one page: when a write returns, all but a page of it was read.
struct fed_run {
    pid_t pid = -1;
    int fifo = -1;
    fed_run(const std::string &fifo_path, const std::string &target, const std::vector<std::string> &more)
    {
        EXPECT_EQ(mkfifo(fifo_path.c_str(), 0600), 0);
        std::vector<std::string> args = {
            program_path("welmot"), "-x", "-b", "1", "-f", fifo_path, "-C", target};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = fifo_path + ".out", err = fifo_path + ".err";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        signal(SIGPIPE, SIG_IGN);  // the reader may stop before the padding
        fifo = open(fifo_path.c_str(), O_WRONLY);
        // The plant lands while the data comes in only where the pipe holds
        // no more than a page.
        EXPECT_EQ(fcntl(fifo, F_SETPIPE_SZ, 4096), 4096);
    }
    void feed(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fifo, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EPIPE)
                return;
            ASSERT_GT(n, 0);
            done += (size_t)n;
        }
    }
    int finish()
    {
        close(fifo);
        int status;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Waits (on the event, not on a clock) until name exists in dir.
void wait_for(const std::string &dir, const std::string &name)
{
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    char buf[4096];
    while (!exists(dir + "/" + name))
        ASSERT_GT(read(in, buf, sizeof buf), 0);
    close(in);
}

}  // namespace

// A second user swaps an extracted directory for a link to the outside while
// the run goes on. Files that follow in the same directory go on into the
// directory the run resolved (the one moved aside, still inside); a member of
// another kind, or in another directory (the top level too), in between
// makes the run resolve the way afresh, and the next file of the swapped
// directory is refused. Nothing is written outside.
TEST(ExtractSafety, DirectorySwappedMidRunIsNotFollowed)
{
    struct row {
        const char *what;
        std::vector<member> between;  // "e", of blocks blocks
        size_t blocks;
    };
    for (const row &c : {row{"the next file shares the directory", {}, 0},
                         row{"a directory member comes between", {m("e/", '5')}, 1},
                         row{"a file at the top level comes between", {m("e", '0', "e\n")}, 2}}) {
        SCOPED_TRACE(c.what);
        bool other_member_between = !c.between.empty();
        place p;
        std::vector<member> members = {m("d/", '5'), m("d/f1", '0', "one\n")};
        members.insert(members.end(), c.between.begin(), c.between.end());
        members.push_back(m("d/f2", '0', "two\n"));
        std::string archive = tar_of(members);
        size_t before_swap = (3 + c.blocks) * 512;
        fed_run run(p.dir / "fifo", p.target, {});
        run.feed(archive.substr(0, before_swap));
        wait_for(p.target, "d");
        wait_for(p.target + "/d", "f1");
        if (other_member_between)
            wait_for(p.target, "e");
        ASSERT_EQ(rename((p.target + "/d").c_str(), (p.target + "/d.moved").c_str()), 0);
        ASSERT_EQ(symlink(p.outside.c_str(), (p.target + "/d").c_str()), 0);
        run.feed(archive.substr(before_swap));
        int status = run.finish();
        p.outside_untouched();
        if (other_member_between) {
            EXPECT_NE(status, 0);
            EXPECT_FALSE(exists(p.target + "/d.moved/f2"));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(p.target + "/d.moved/f2"), "two\n");
        }
    }
}

// A name taken while the member's data is written: the rules on existing
// files decide there, whatever the options (also those that make them look
// before the data), on both roads to the name (a nameless file linked, a
// file under a name of its own renamed). What took the name is newer: it
// stays, and the rules say why.
TEST(ExtractSafety, RulesDecideAtANameTakenWhileTheDataIsWritten)
{
    struct row {
        std::vector<std::string> options;
        const char *said;
    } rows[] = {
        {{}, "current 'f' newer.\n"},
        {{"-k"}, "file 'f' exists.\n"},
        {{"-v"}, "current 'f' newer.\n"},
        {{"-U"}, "current 'f' newer.\n"},
    };
    std::string archive = tar_of({m("f", '0', std::string(20 * 512, 'm'))});
    // The header and ten blocks of data: once fed, the file is being written.
    size_t while_written = 11 * 512;
    for (bool nameless : {true, false})
        for (const row &c : rows) {
            SCOPED_TRACE(nameless ? "nameless files" : "files under names of their own");
            SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
            place p;
            if (!nameless) {
                setenv("LD_PRELOAD", (std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so").c_str(), 1);
                setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
            }
            fed_run run(p.dir / "fifo", p.target, c.options);
            unsetenv("LD_PRELOAD");
            unsetenv("ASAN_OPTIONS");
            run.feed(archive.substr(0, while_written));
            write_file(p.target + "/f", "planted\n");
            run.feed(archive.substr(while_written));
            EXPECT_EQ(run.finish(), 0);
            std::string err = read_file(p.dir / "fifo.err");
            EXPECT_EQ(count_of(err, c.said), 1u) << err;
            EXPECT_TRUE(read_file(p.target + "/f") == "planted\n") << "replaced by the member";
            EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0) << "a name of its own stayed";
        }
}

// A run killed while a file's data is written leaves no cut file under the
// member's name with a fresh time: the next run extracts the file whole.
TEST(ExtractSafety, CutFileIsReplacedByTheNextRun)
{
    place p;
    std::string big(1 << 20, 'b');
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = (char)('a' + i / 4096 % 26);
    std::string archive = tar_of({m("big", '0', big)});
    {
        fed_run run(p.dir / "fifo", p.target, {});
        run.feed(archive.substr(0, archive.size() / 2));
        kill(run.pid, SIGKILL);
        run.finish();
    }
    struct stat st;
    if (lstat((p.target + "/big").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mtime, 0) << "a cut file looks current";
    }
    write_file(p.dir / "a", archive);
    run_result r = extract_with(extractors[0], p.target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(p.target + "/big") == big);
}

// A file cut short is never more open than its member, whatever the umask:
// an archive that ends inside the data, and a write that fails (the file
// size limit), leave it with the member's permission bits at most, no set-id
// bit, and times 0.
TEST(ExtractSafety, CutFileIsNeverMoreOpenThanItsMember)
{
    member secret = m("secret", '0', std::string(100000, 'S'));
    secret.mode = 06600;
    std::string whole = tar_of({secret});
    mode_t saved = umask(0);
    for (const extractor &x : extractors) {
        SCOPED_TRACE(x.program);
        place p;
        write_file(p.dir / "a", whole.substr(0, 512 + 50 * 512));
        run_result r = extract_with(x, p.target);
        EXPECT_NE(r.status, 0) << r.err;
        struct stat st = look(p.target + "/secret");
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_mtime, 0);
    }
    place p;
    p.archive({secret});
    std::string command = "cd '" + p.target + "' && ulimit -f 20 && exec '" + program_path("welmot") +
                          "' -xpf ../a 2>/dev/null";
    EXPECT_NE(shell(command), 0);
    struct stat st = look(p.target + "/secret");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 0);
    umask(saved);
}

// Where files cannot be made without a name (the shim refuses them), each is
// written under a name of its own first: it ends with its member's mode all
// the same, and a file cut short with the mode a nameless one gets.
TEST(ExtractSafety, FilesWrittenUnderANameOfTheirOwnEndWithTheirMembersModes)
{
    const unsigned modes[] = {0640, 0755, 0600, 0444, 04755, 02750, 0};
    std::vector<member> members;
    for (unsigned mode : modes) {
        members.push_back(m("m" + std::to_string(mode), '0', std::string(3000, 'x')));
        members.back().mode = mode;
    }
    mode_t saved = umask(022);
    for (bool nameless : {true, false})
        for (size_t i = 0; i < members.size(); i++) {
            unsigned mode = modes[i];
            SCOPED_TRACE(nameless ? "nameless files" : "files under names of their own");
            SCOPED_TRACE("mode " + std::to_string(mode));
            place p;
            // The member whole, then cut inside its data.
            std::string one = tar_of({members[i]});
            run_options o;
            o.cwd = p.target;
            if (!nameless) {
                o.env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so";
                o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
            }
            std::string name = p.target + "/m" + std::to_string(mode);
            write_file(p.dir / "a", one);
            run_result r = run_program("welmot", {"-xpf", "../a"}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(look(name).st_mode & 07777, mode);
            remove_tree(name);
            write_file(p.dir / "a", one.substr(0, 3 * 512));
            r = run_program("welmot", {"-xpf", "../a"}, o);
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_EQ(look(name).st_mode & 07777, mode & 0755);
            EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0) << "a name of its own stayed";
        }
    umask(saved);
}

// A file written under a name of its own is private to its owner until it
// takes its member's mode: no one of the directory's group reads it
// meanwhile.
TEST(ExtractSafety, FileUnderANameOfItsOwnIsPrivateMeanwhile)
{
    place p;
    member shared = m("shared", '0', std::string(100000, 's'));
    shared.mode = 0644;
    std::string archive = tar_of({shared});
    setenv("LD_PRELOAD", (std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so").c_str(), 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    fed_run run(p.dir / "fifo", p.target, {"-p"});
    unsetenv("LD_PRELOAD");
    unsetenv("ASAN_OPTIONS");
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, p.target.c_str(), IN_CREATE), 0);
    run.feed(archive.substr(0, 3 * 512));
    // The first file made in the target is the one written meanwhile.
    alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
    ASSERT_GT(read(in, event, sizeof event), 0);
    close(in);
    std::string temp = ((inotify_event *)event)->name;
    EXPECT_EQ(temp.rfind(".vesk-", 0), 0u) << temp;
    EXPECT_EQ(look(p.target + "/" + temp).st_mode & 077, 0u);
    run.feed(archive.substr(3 * 512));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(look(p.target + "/shared").st_mode & 07777, 0644u);
    EXPECT_FALSE(exists(p.target + "/" + temp));
}

// A file cut short where its directory gives it a group other than its
// member's (set-group-id) or an access control list (a named user's
// entry) is its owner's alone, on both roads to its name: neither that
// group nor that user reads what its member does not let them.
TEST(ExtractSafety, CutFileWhereItsDirectoryDecidesIsItsOwnersAlone)
{
    if (!root())
        GTEST_SKIP() << "a directory of another group needs root";
    member secret = m("secret", '0', std::string(100000, 'S'));
    secret.mode = 0640, secret.uid = secret.gid = 4321;
    std::string cut = tar_of({secret}).substr(0, 512 + 50 * 512);
    struct row {
        const char *what, *setup;
    } rows[] = {
        {"a set-group-id directory of another group", "chown 0:4322 . && chmod 2775 ."},
        {"a default access control list", "setfacl -d -m u:nobody:rwx ."},
    };
    for (const row &c : rows)
        for (bool nameless : {true, false}) {
            SCOPED_TRACE(nameless ? "nameless files" : "files under names of their own");
            SCOPED_TRACE(c.what);
            place p;
            write_file(p.dir / "a", cut);
            if (shell("cd '" + p.target + "' && " + c.setup + " 2>/dev/null") != 0)
                GTEST_SKIP() << c.what << " cannot be made here";
            run_options o;
            o.cwd = p.target;
            if (!nameless) {
                o.env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so";
                o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
            }
            run_result r = run_program("welmot", {"-xf", "../a"}, o);
            EXPECT_NE(r.status, 0) << r.err;
            struct stat st = look(p.target + "/secret");
            EXPECT_EQ(st.st_mode & 07777, 0600u);  // with a list, its mask in the group's bits
            EXPECT_EQ(st.st_mtime, 0);
        }
}

// Every extracted file is synced before the run ends, however many are in
// flight at once (a low descriptor limit makes windows of a few files, each
// synced while the next fills): through a sync of its file system, or, when
// that fails, on its own; a file whose own sync fails is named, counted and
// keeps times 0; every other gets its member's times.
TEST(ExtractSafety, EveryFileIsSyncedAndAFailedSyncIsReported)
{
    // The file whose own sync fails comes first: it is synced with others
    // unless the file system's sync fails.
    std::vector<member> members = {m("bad", '0', std::string(4242, 'b'))};
    for (int i = 0; i < 300; i++)
        members.push_back(
            m("d" + std::to_string(i / 100) + "/f" + std::to_string(i), '0', std::to_string(i)));
    for (bool small_windows : {false, true})
        for (bool system_fails : {false, true}) {
            SCOPED_TRACE(system_fails ? "the file system's sync fails" : "the file system's sync works");
            SCOPED_TRACE(small_windows ? "windows of a few files" : "one window");
            place p;
            p.archive(members);
            run_options o;
            o.cwd = p.target;
            o.env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libfsync_shim.so";
            o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
            o.env["VESK_FSYNC_LOG"] = p.dir / "synced";
            o.env["VESK_FSYNC_FAIL_SIZE"] = "4242";
            if (system_fails)
                o.env["VESK_SYNCFS_FAIL"] = "1";
            std::string limit = small_windows ? "ulimit -n 40 && " : "";
            run_result r =
                run("/bin/sh", {"-c", limit + "exec '" + program_path("welmot") + "' -xf ../a"}, o);
            if (system_fails) {
                EXPECT_EQ(r.status, 254) << r.err;
                EXPECT_NE(r.err.find("Cannot sync 'bad'."), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
            }
            std::string synced = read_file(p.dir / "synced");
            for (const member &x : members) {
                struct stat st = look(p.target + "/" + x.name);
                std::string line = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
                EXPECT_NE(synced.find(line), std::string::npos) << x.name << " was not synced";
                EXPECT_EQ(st.st_mtime, system_fails && x.name == "bad" ? 0 : x.mtime) << x.name;
            }
        }
}

// A file whose close fails after it got its member's times (how a write the
// system could not finish shows itself where nothing synced it, as on a
// network file system): said with its name, counted, the run fails, and
// the file keeps times 0, so that no rerun takes it for current. By default
// (files wait in the sync window), with --no-fsync, and for a file written
// through a stream (a sparse member); strace finds the file's close in one
// run and fails it in the next.
TEST(ExtractSafety, FailedCloseIsSaidAndTheFileKeepsNoTimes)
{
    if (!strace_usable())
        GTEST_SKIP() << "strace is not installed or may not trace here";
    REQUIRE_PEER("tar");
    struct row {
        const char *name, *option;
    } rows[] = {{"f", "--no-fsync"}, {"f", ""}, {"s", "--no-fsync"}, {"s", ""}};
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.name) + " " + c.option);
        place p;
        ASSERT_EQ(shell("cd '" + p.dir.path + "' && mkdir src && printf 'data\\n' >src/f && " +
                        "truncate -s 1M src/s && printf end >>src/s && touch -d @1600000000 src/f src/s && " +
                        "tar --sparse -cf a -C src " + c.name),
                  0);
        std::string welmot = "'" + program_path("welmot") + "' -xf ../a " + c.option + " 2>../err";
        std::string in_target = "cd '" + p.target + "' && ASAN_OPTIONS=detect_leaks=0 ";
        ASSERT_EQ(shell(in_target + "strace -qq -e trace=openat,close -o ../trace " + welmot), 0);
        // The file's close: the first of its descriptor after the open that made it.
        std::istringstream trace(read_file(p.dir / "trace"));
        std::string line, fd;
        int closes = 0, nth = 0;
        while (std::getline(trace, line) && !nth) {
            if (line.find("O_TMPFILE") != std::string::npos)
                fd = line.substr(line.rfind('=') + 2);
            if (line.rfind("close(", 0) == 0) {
                closes++;
                if (!fd.empty() && line.rfind("close(" + fd + ")", 0) == 0)
                    nth = closes;
            }
        }
        ASSERT_GT(nth, 0) << read_file(p.dir / "trace");
        remove_tree(p.target + "/" + c.name);
        int status = shell(in_target + "strace -qq -o /dev/null -e inject=close:error=EIO:when=" +
                           std::to_string(nth) + " " + welmot);
        std::string err = read_file(p.dir / "err");
        EXPECT_EQ(status, 254) << err;
        EXPECT_EQ(count_of(err, std::string("Cannot close '") + c.name + "'.\n"), 1u) << err;
        EXPECT_NE(err.find("read/write 1."), std::string::npos) << err;
        EXPECT_EQ(look(p.target + "/" + c.name).st_mtime, 0);
    }
}

// An owner id from an extended header that this host cannot hold is said,
// counted, and the header's own field is used, in listing and extraction.
TEST(ExtractSafety, OwnerIdsTheHostCannotHoldAreReported)
{
    place p;
    member f = m("f", '0', "x\n");
    f.uid = f.gid = 1234;
    f.pax["uid"] = "4294967296";
    f.pax["gid"] = "18446744073709551615";
    p.archive({f});
    run_result list = run_program("welmot", {"-tvf", "../a"}, {.cwd = p.target});
    EXPECT_EQ(list.status, 254) << list.err;
    EXPECT_NE(list.out.find("1234/1234"), std::string::npos) << list.out;
    run_result r = extract_with(extractors[0], p.target);
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_NE(r.err.find("Value 4294967296 of 'uid' in extended header is out of range"), std::string::npos)
        << r.err;
    if (root()) {
        EXPECT_EQ(look(p.target + "/f").st_uid, 1234u);
        EXPECT_EQ(look(p.target + "/f").st_gid, 1234u);
    }
}

// An allowed ".." leads out only where the name climbs out as text: one that
// stays inside as it reads is not turned outward by a link of the archive.
TEST(ExtractSafety, AllowedDotDotLeadsOutOnlyAsTheTextSays)
{
    place p;
    member a = m("a", '2');
    a.link = p.outside;
    p.archive({a, m("a/../pwned", '0', "x\n"), m("sub/", '5'), m("sub/../inside", '0', "in\n"),
               m("../up", '0', "up\n")});
    run_result r = extract_with(extractors[0], p.target, {"-.."});
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_NE(r.err.find("'a/../pwned' lies beyond a symbolic link that leads outside"), std::string::npos)
        << r.err;
    p.outside_untouched();
    EXPECT_EQ(read_file(p.target + "/inside"), "in\n");
    EXPECT_EQ(read_file(p.dir / "up"), "up\n");  // the user's own choice
}

// A directory whose mode is kept is never more open during the run than its
// member says.
TEST(ExtractSafety, PrivateDirectoryIsNeverOpenMeanwhile)
{
    place p;
    member priv = m("priv/", '5');
    priv.mode = 0700;
    std::string archive = tar_of({priv, m("priv/key", '0', "secret\n"), m("later", '0', "x\n")});
    fed_run run(p.dir / "fifo", p.target, {"-p"});
    run.feed(archive.substr(0, 3 * 512));
    wait_for(p.target, "priv");
    wait_for(p.target + "/priv", "key");
    EXPECT_EQ(look(p.target + "/priv").st_mode & 077, 0u);
    run.feed(archive.substr(3 * 512));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(look(p.target + "/priv").st_mode & 07777, 0700u);
}

// A tree of any depth in the way is removed without the call stack growing
// with it.
TEST(ExtractSafety, DeepTreeInTheWayIsRemovedInBoundedStack)
{
    if (!root())
        GTEST_SKIP() << "raising the descriptor limit needs root";
    place p;
    int fd = open(p.target.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_EQ(mkdirat(fd, "r", 0755), 0);
    int level = openat(fd, "r", O_PATH | O_DIRECTORY);
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(mkdirat(level, "d", 0755), 0);
        int next = openat(level, "d", O_PATH | O_DIRECTORY);
        close(level);
        level = next;
    }
    close(level);
    close(fd);
    member r = m("r", '0', "now a file\n");
    r.mtime = 2000000000;
    p.archive({r});
    std::string cmd = "cd " + p.target + " && ulimit -n 8192 && ulimit -s 256 && " + program_path("welmot") +
                      " -xf ../a -U --recursive-unlink";
    EXPECT_EQ(shell(cmd), 0);
    EXPECT_EQ(read_file(p.target + "/r"), "now a file\n");
}

namespace {

// The roads by which a regular file gets its name: made nameless and
// linked there; written under a name of its own and renamed there, where
// the file system makes no nameless files; and where, besides, a rename can
// only replace (no rename flags, as on some network file systems) the shim
// answers so.
enum class road { nameless, named, renames_replace };
const road ROADS[] = {road::nameless, road::named, road::renames_replace};
const char *road_text(road r)
{
    return r == road::nameless ? "nameless files"
           : r == road::named  ? "files under names of their own"
                               : "renames that only replace";
}

// The environment that puts a program on the road given.
std::map<std::string, std::string> road_env(road r)
{
    std::map<std::string, std::string> env;
    if (r != road::nameless)
        env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libtmpfile_shim.so";
    if (r == road::renames_replace)
        env["VESK_RENAME_REPLACES_ONLY"] = "1";
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    return env;
}

// An extracting run with the pause shim: once the program's first call
// named call has made its object (with when "VESK_PAUSE_BEFORE": before that
// call), act runs while the program waits there. A program that never makes
// that call is a failure. files: the road of regular files; more_env: more
// of the environment (a library to preload goes first: its calls reach the
// pause shim's).
run_result run_paused(const extractor &x, const place &p, const char *call, const std::function<void()> &act,
                      const char *when = "VESK_PAUSE_AFTER", road files = road::nameless,
                      const std::map<std::string, std::string> &more_env = {})
{
    std::string fifo = p.dir / "pause";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options o;
    o.cwd = p.target;
    o.env = road_env(files);
    o.env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libpause_shim.so " + o.env["LD_PRELOAD"];
    for (const auto &[name, value] : more_env)
        o.env[name] = name == "LD_PRELOAD" ? value + " " + o.env[name] : value;
    o.env[when] = call;
    o.env["VESK_PAUSE_FIFO"] = fifo;
    std::atomic<bool> ended{false};
    std::promise<void> acted;
    run_result r;
    std::thread program([&] {
        r = run_program(x.program, x.args, o);
        ended = true;
        // The test's open of the FIFO returns even when the shim never opened it.
        int guard = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        acted.get_future().wait();
        close(guard);
    });
    int held = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (ended)
        ADD_FAILURE() << "the run made no " << call;
    else
        act();
    close(held);
    acted.set_value();
    program.join();
    return r;
}

}  // namespace

namespace {

// The environment of a run whose file systems (all, or the one of device
// dev) lack the calls named, answered with the error named.
std::map<std::string, std::string> lacking_env(const std::string &calls, const std::string &error,
                                               dev_t dev = 0)
{
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", std::string(VESK_SHIM_DIR) + "/libfslacks_shim.so"},
        {"VESK_LACKS", calls},
        {"VESK_LACKS_ERRNO", error},
        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    if (dev)
        env["VESK_LACKS_DEV"] = std::to_string((unsigned long long)dev);
    return env;
}

// What the file holds; "(none)" where nothing can be read there.
std::string text_at(const std::string &path)
{
    try {
        return read_file(path);
    } catch (const std::exception &) {
        return "(none)";
    }
}

size_t names_of_their_own(const std::string &dir)
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        n += entry.path().filename().string().rfind(".vesk-", 0) == 0;
    return n;
}

}  // namespace

// A FIFO, a device, a directory or a symbolic link that someone else puts in
// the place of the one the run made, before its attributes are set, is left
// alone: never given the member's owner, mode or times. A directory is made
// at its name; the others are made under a name of their own, where such an
// object is found in their place: it takes the member's name as it is, as
// one put at that name would stand there.
TEST(ExtractSafety, ObjectSwappedInBeforeItsAttributesIsLeftAlone)
{
    if (!root())
        GTEST_SKIP() << "owners are restored only by root";
    struct row {
        char type;
        const char *call;
        int (*plant)(const char *path);  // the other user's object
        mode_t made;                     // the member's type
    } rows[] = {
        {'6', "mknodat", [](const char *path) { return mkfifo(path, 0600); }, S_IFIFO},
        {'3', "mknodat", [](const char *path) { return mknod(path, S_IFCHR | 0600, makedev(1, 3)); },
         S_IFCHR},
        {'5', "mkdirat", [](const char *path) { return mkdir(path, 0700); }, S_IFDIR},
        {'2', "symlinkat", [](const char *path) { return symlink("elsewhere", path); }, S_IFLNK},
    };
    for (const row &c : rows)
        for (const extractor &x : extractors) {
            SCOPED_TRACE(std::string(x.program) + ", a member of type " + c.type);
            place p;
            member made = m("o", c.type, "", c.type == '2' ? "target" : "");
            made.mode = 0751, made.uid = made.gid = 4321;
            p.archive({made});
            std::string path = p.target + "/o", swapped;
            run_result r = run_paused(x, p, c.call, [&] {
                for (const auto &entry : std::filesystem::directory_iterator(p.target))
                    swapped = entry.path().string();
                ASSERT_FALSE(swapped.empty());
                ASSERT_EQ(rename(swapped.c_str(), (p.dir / "made").c_str()), 0);
                ASSERT_EQ(c.plant(swapped.c_str()), 0);
                ASSERT_EQ(lchown(swapped.c_str(), 65534, 65534), 0);
            });
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st = look(path);
            EXPECT_EQ(st.st_uid, 65534u);
            if (c.type != '2') {
                EXPECT_EQ(st.st_mode & 07777, c.type == '5' ? 0700u : 0600u);
            }
            EXPECT_NE(st.st_mtime, made.mtime);
            EXPECT_EQ(names_of_their_own(p.target), 0u);
        }
}

// A name taken between the rules' look and the making of a symbolic link, a
// FIFO, a device, a hard link or a directory: the rules on existing files
// decide there too, as for a regular file. What took the name is newer than
// the member: -k keeps it (as tar -k does: "File exists"), and so does every
// command line that keeps a newer file.
TEST(ExtractSafety, RulesDecideAtANameTakenWhileALinkOrAFifoIsMade)
{
    struct row {
        char type;
        const char *call;
    } rows[] = {{'2', "symlinkat"}, {'6', "mknodat"}, {'3', "mknodat"}, {'1', "linkat"}, {'5', "mkdirat"}};
    std::vector<std::pair<extractor, const char *>> runs = {
        {{"welmot", {"-xkf", "../a"}, true}, "file 'o' exists.\n"}};
    for (const extractor &x : keeping_extractors)
        runs.push_back({x, "current 'o' newer.\n"});
    for (const row &c : rows)
        for (const auto &[x, said] : runs) {
            if (c.type == '3' && !root())
                continue;  // only root makes devices
            SCOPED_TRACE(std::string(x.program) + " " + x.args[0] + ", a member of type " + c.type);
            place p;
            p.archive({m("o", c.type, "", c.type == '1' ? "f" : "target")});
            write_file(p.target + "/f", "the file a hard link names\n");
            std::string path = p.target + "/o";
            run_result r = run_paused(
                x, p, c.call, [&] { write_file(path, "planted\n"); }, "VESK_PAUSE_BEFORE");
            EXPECT_EQ(count_of(r.err, said), 1u) << r.err;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && read_file(path) == "planted\n") << "replaced by the member";
        }
}

// A directory made at a directory member's name by someone else while the
// run makes it (another extraction of the same tree, say) is no name taken:
// the run goes on in it as in one that stood there before, with what it
// holds, and nothing fails (tar and bsdtar, two runs at once, end 0).
TEST(ExtractSafety, DirectoryMadeAtItsNameMeanwhileIsUsedAsItStands)
{
    std::vector<extractor> runs(std::begin(extractors), std::end(extractors));
    for (const extractor &x : keeping_extractors)
        runs.push_back(x);
    for (const extractor &x : runs) {
        SCOPED_TRACE(std::string(x.program) + " " + x.args[0]);
        place p;
        p.archive({m("d", '5'), m("d/f", '0', "member\n")});
        std::string path = p.target + "/d";
        run_result r = run_paused(
            x, p, "mkdirat",
            [&] {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                write_file(path + "/other", "the other run's\n");
            },
            "VESK_PAUSE_BEFORE");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "Cannot make dir"), 0u) << r.err;
        EXPECT_EQ(read_file(path + "/other"), "the other run's\n");
        EXPECT_EQ(read_file(path + "/f"), "member\n");
    }
}

// An older object standing at a member's name, or one the run made of an
// earlier member of that name, is replaced as the rules allow, in one
// exchange of names; between their look and the exchange someone else may
// put a newer file or directory there. That is a name taken too, on both
// roads that exchange names, for a file as for a link: the rules judge what
// the exchange brought back (the run did not make it), and the newer object goes
// back to its name (a directory with what it holds) with their message, as
// when the name is taken while the data is written.
TEST(ExtractSafety, RulesDecideAgainAtANameTakenAfterTheyLetItsFileGo)
{
    struct racer {
        const char *what;
        bool directory;
        void (*plant)(const std::string &path, const std::string &beside);
    };
    const racer racers[] = {
        {"a newer file", false,
         [](const std::string &path, const std::string &beside) {
             write_file(beside, "planted\n");
             ASSERT_EQ(rename(beside.c_str(), path.c_str()), 0);
         }},
        {"a newer directory", true,
         [](const std::string &path, const std::string &beside) {
             make_dir(beside);
             write_file(beside + "/keep", "planted\n");
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(rename(beside.c_str(), path.c_str()), 0);
         }},
    };
    for (const racer &who : racers)
        for (bool earlier_copy : {false, true})
            for (char type : {'0', '2'})
                for (road files : {road::nameless, road::named})
                    for (const extractor &x : keeping_extractors) {
                        // pax -u keeps the run's own copy of the same age at the first look.
                        if (earlier_copy && std::string(x.program) == "ronth")
                            continue;
                        SCOPED_TRACE(std::string(who.what) + ", " + road_text(files));
                        SCOPED_TRACE(earlier_copy ? "the run's own earlier copy at the name"
                                                  : "an older file");
                        SCOPED_TRACE(std::string(x.program) + " " + x.args[0] + ", a member of type " + type);
                        place p;
                        std::vector<member> members;
                        if (earlier_copy)
                            members.push_back(m("f", '0', "earlier\n"));
                        members.push_back(
                            m("f", type, type == '0' ? "member\n" : "", type == '0' ? "" : "target"));
                        p.archive(members);
                        std::string path = p.target + "/f";
                        if (!earlier_copy) {
                            write_file(path, "older\n");
                            set_mtime(path, 1000000000);
                        }
                        run_result r = run_paused(
                            x, p, "exchange", [&] { who.plant(path, p.dir / "planted"); },
                            "VESK_PAUSE_BEFORE", files);
                        EXPECT_EQ(r.status, 0) << r.err;
                        EXPECT_EQ(count_of(r.err, "current 'f' newer.\n"), 1u) << r.err;
                        EXPECT_EQ(read_file(who.directory ? path + "/keep" : path), "planted\n")
                            << "the newer object was replaced";
                        EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0)
                            << "a name of its own stayed";
                    }
}

// What the exchange brings back is judged by a look at it; where that look
// fails (a failing disk, say), nothing was judged: the object goes back to
// its name as it was, and the failure is said under the member's name and
// fails the run. It is never removed unseen.
TEST(ExtractSafety, ObjectThatCannotBeLookedAtAfterTheExchangeGoesBack)
{
    struct row {
        char type;
        road files;
    } rows[] = {{'0', road::nameless}, {'0', road::named}, {'2', road::nameless}, {'6', road::nameless}};
    for (const row &c : rows) {
        SCOPED_TRACE(std::string("a member of type ") + c.type + ", " + road_text(c.files));
        place p;
        p.archive({m("f", c.type, c.type == '0' ? "member\n" : "", c.type == '2' ? "target" : "")});
        std::string path = p.target + "/f";
        write_file(path, "older\n");
        set_mtime(path, 1000000000);
        run_options o;
        o.cwd = p.target;
        o.env = road_env(c.files);
        o.env["LD_PRELOAD"] = std::string(VESK_SHIM_DIR) + "/libstat_shim.so " + o.env["LD_PRELOAD"];
        o.env["VESK_FAIL_STAT_PREFIX"] = ".vesk-";
        run_result r = run_program("welmot", {"-xf", "../a"}, o);
        EXPECT_EQ(r.status, 254) << r.err;
        EXPECT_EQ(count_of(r.err, "Input/output error. Cannot stat 'f'.\n"), 1u) << r.err;
        EXPECT_EQ(read_file(path), "older\n") << "removed unseen";
        EXPECT_EQ(look(path).st_mtime, 1000000000);
        EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0) << "a name of its own stayed";
    }
}

// Where renames can only replace, a file is linked to its name from its own
// and its own name removed: the link fails where the name is taken. A newer
// file put at a name the rules found free (or have not looked at yet) stays
// with their message, also under -k; an older one is replaced, and no name
// of its own stays.
TEST(ExtractSafety, NameFoundFreeIsNotReplacedWhereRenamesOnlyReplace)
{
    struct row {
        const char *option, *said;
    } rows[] = {{"--no-fsync", "current 'f' newer.\n"}, {"-k", "file 'f' exists.\n"}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.option);
        extractor x = {"welmot", {"-xf", "../a", c.option}, true};
        place p;
        p.archive({m("f", '0', "member\n")});
        std::string path = p.target + "/f";
        run_result r = run_paused(
            x, p, "linkat,renameat", [&] { write_file(path, "planted\n"); }, "VESK_PAUSE_BEFORE",
            road::renames_replace);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, c.said), 1u) << r.err;
        EXPECT_EQ(read_file(path), "planted\n") << "the newer file was replaced";
        EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0) << "a name of its own stayed";
    }
    place p;
    p.archive({m("f", '0', "member\n"), m("g", '0', "free\n")});
    write_file(p.target + "/f", "older\n");
    set_mtime(p.target + "/f", 1000000000);
    run_result r =
        run_program("welmot", {"-xf", "../a"}, {.cwd = p.target, .env = road_env(road::renames_replace)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p.target + "/f"), "member\n");
    EXPECT_EQ(read_file(p.target + "/g"), "free\n");
    EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 2"), 0) << "a name of its own stayed";
}

namespace {

// welmot extracting "../a" in target on the road given, with the fault
// strace injects ("CALL:error=EIO:when=2", "CALL:signal=KILL:when=1").
run_result extract_injected(const place &p, road files, const std::string &fault,
                            const std::vector<std::string> &more = {})
{
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "inject=" + fault};
    for (const auto &[name, value] : road_env(files))
        args.insert(args.end(), {"-E", name + "=" + value});
    args.insert(args.end(), {program_path("welmot"), "-xf", "../a"});
    args.insert(args.end(), more.begin(), more.end());
    run_options o;
    o.cwd = p.target;
    return run(find_peer("strace"), args, o);
}

}  // namespace

// A member replacing an older object holds its name for it at every moment:
// the run killed at any step of the replacement, or any step failing (made
// certain by strace), leaves the name holding the older object or the whole
// new one, on every road and for every type. A failure that leaves the
// older object is said and fails the run.
TEST(ExtractSafety, ReplacedNameHoldsTheOlderObjectOrTheNewOne)
{
    if (!strace_usable())
        GTEST_SKIP() << "strace is not installed or may not trace here";
    struct row {
        member made;
        std::vector<road> roads;
        std::vector<const char *> calls;  // the steps of its replacement
        mode_t type;                      // of the new object
    } rows[] = {
        {m("f", '0', "NEWDATA\n"),
         {ROADS[0], ROADS[1], ROADS[2]},
         {"linkat", "renameat2", "renameat", "unlinkat"},
         S_IFREG},
        {m("f", '2', "", "target"), {road::nameless}, {"symlinkat", "renameat2", "unlinkat"}, S_IFLNK},
        {m("f", '6'), {road::nameless}, {"mknodat", "renameat2", "unlinkat"}, S_IFIFO},
    };
    for (const row &c : rows)
        for (road files : c.roads)
            for (const char *call : c.calls)
                for (int n = 1; n <= 3; n++)
                    for (const char *fault : {"signal=KILL", "error=EIO"}) {
                        std::string inject = std::string(call) + ":" + fault + ":when=" + std::to_string(n);
                        SCOPED_TRACE(std::string("a member of type ") + c.made.type + ", " +
                                     road_text(files) + ", " + inject);
                        place p;
                        p.archive({c.made});
                        std::string path = p.target + "/f";
                        write_file(path, "OLD\n");
                        set_mtime(path, 1000000000);
                        run_result r = extract_injected(p, files, inject);
                        struct stat st;
                        ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the name is empty";
                        bool older = S_ISREG(st.st_mode) && read_file(path) == "OLD\n";
                        bool made = (st.st_mode & S_IFMT) == c.type &&
                                    (c.type != S_IFREG || read_file(path) == c.made.data);
                        EXPECT_TRUE(older || made) << r.err;
                        if (fault[0] == 'e' && older) {
                            EXPECT_EQ(r.status, 254) << r.err;
                            EXPECT_NE(r.err.find("'f'"), std::string::npos) << r.err;
                        }
                    }
}

// A member that cannot be written whole (a file size limit, a write that
// fails, an archive that ends inside its data) never takes the place of the
// file at its name, on either road: the older file stays as it was, which
// is said, the run fails, and a run without the fault replaces it. At a
// free name, also one the user's -U made free, the cut file takes the name
// with times 0.
TEST(ExtractSafety, CutFileNeverReplacesAnExistingOne)
{
    struct row {
        const char *what;
        const char *limit;   // the shell's step before the run
        const char *inject;  // the fault strace injects, or none
        size_t cut;          // the archive's bytes, 0: whole
        int status;
    } rows[] = {
        {"a file size limit", "ulimit -f 20", nullptr, 0, 254},
        {"a write that fails", "true", "write:error=EIO:when=1", 0, 254},
        {"an archive that ends inside the data", "true", nullptr, 512 + 50 * 512, 255},
    };
    const std::string data(100000, 'N');
    const std::string said = "Kept the file at 'big': the new one is not whole.\n";
    for (const row &c : rows)
        for (road files : {road::nameless, road::named})
            for (const char *at_name : {"an older file", "an older file, -U", "nothing"}) {
                SCOPED_TRACE(std::string(c.what) + ", " + road_text(files) + ", at the name " + at_name);
                if (c.inject && !strace_usable())
                    GTEST_SKIP() << "strace is not installed or may not trace here";
                place p;
                std::string whole = tar_of({m("big", '0', data)});
                write_file(p.dir / "a", c.cut ? whole.substr(0, c.cut) : whole);
                std::string path = p.target + "/big";
                bool older = at_name[0] == 'a';
                bool unlink_first = strchr(at_name, 'U') != nullptr;
                if (older) {
                    write_file(path, "OLD\n");
                    set_mtime(path, 1000000000);
                }
                std::string env = "env ";
                for (const auto &[name, value] : road_env(files))
                    env += name + "='" + value + "' ";
                std::string line =
                    "cd '" + p.target + "' && trap '' XFSZ && " + c.limit + " && exec " + env +
                    (c.inject ? "strace -f -qq -o /dev/null -e inject=" + std::string(c.inject) + " "
                              : std::string()) +
                    "'" + program_path("welmot") + "' -xf ../a" + (unlink_first ? " -U" : "") + " 2>../err";
                int status = shell(line);
                std::string err = read_file(p.dir / "err");
                EXPECT_EQ(status, c.status) << err;
                if (older && !unlink_first) {
                    EXPECT_EQ(count_of(err, said), 1u) << err;
                    EXPECT_EQ(read_file(path), "OLD\n");
                    EXPECT_EQ(look(path).st_mtime, 1000000000);
                    EXPECT_EQ(shell("test $(ls -A '" + p.target + "' | wc -l) = 1"), 0)
                        << "a name of its own stayed";
                    write_file(p.dir / "a", whole);
                    run_result again = extract_with(extractors[0], p.target);
                    EXPECT_EQ(again.status, 0) << again.err;
                    EXPECT_TRUE(read_file(path) == data) << "not replaced by a run without the fault";
                } else {
                    EXPECT_EQ(count_of(err, said), 0u) << err;
                    EXPECT_EQ(look(path).st_mtime, 0);
                }
            }
}

// Where the file system lacks a call of the replacement road, however it
// says so (a file system that does not know the flag, a kernel without the
// call, a filter that refuses it), the next best road takes over: an older
// file is replaced, a free name taken, nothing of the road's own left.
TEST(ExtractSafety, EveryAnswerOfACallTheFileSystemLacksStartsTheNextBestRoad)
{
    const char *lacking[] = {"exchange", "exchange,noreplace", "exchange,noreplace,nameless",
                             "exchange,noreplace,nameless,link", "nameless"};
    for (const char *error : {"EINVAL", "ENOSYS", "EOPNOTSUPP"})
        for (const char *calls : lacking)
            for (char type : {'0', '2', '6'}) {
                SCOPED_TRACE(std::string(calls) + " lacking, answered " + error + ", a member of type " +
                             type);
                place p;
                p.archive({m("f", type, type == '0' ? "member\n" : "", type == '2' ? "target" : ""),
                           m("g", '0', "free\n")});
                write_file(p.target + "/f", "older\n");
                set_mtime(p.target + "/f", 1000000000);
                run_result r = run_program("welmot", {"-xf", "../a"},
                                           {.cwd = p.target, .env = lacking_env(calls, error)});
                EXPECT_EQ(r.status, 0) << r.err;
                struct stat st = look(p.target + "/f");
                EXPECT_EQ(st.st_mode & S_IFMT, type_of(type));
                if (type == '0') {
                    EXPECT_EQ(text_at(p.target + "/f"), "member\n");
                }
                EXPECT_EQ(text_at(p.target + "/g"), "free\n");
                EXPECT_EQ(names_of_their_own(p.target), 0u);
            }
}

// What a file system can do is learned of that file system: after a member
// on one without the exchange of names, a member on one that has it is
// still replaced by the exchange, so that a newer file put at its name
// after the rules looked is judged and kept.
TEST(ExtractSafety, OneFileSystemWithoutTheExchangeLeavesItToTheOthers)
{
    place p;
    std::string other = "/dev/shm/vesk-exchange-" + std::to_string(getpid());
    struct stat here, there;
    if (mkdir(other.c_str(), 0700) != 0 || stat(p.target.c_str(), &here) != 0 ||
        stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        rmdir(other.c_str());
        GTEST_SKIP() << "no second file system in /dev/shm";
    }
    std::string a = other + "/f", b = p.target + "/g";
    for (const std::string &path : {a, b}) {
        write_file(path, "older\n");
        set_mtime(path, 1000000000);
    }
    p.archive({m(a, '0', "member\n"), m(b, '0', "member\n")});
    run_result r = run_paused(
        {"welmot", {"-xPf", "../a"}, true}, p, "exchange",
        [&] {
            write_file(p.dir / "planted", "planted\n");
            ASSERT_EQ(rename((p.dir / "planted").c_str(), b.c_str()), 0);
        },
        "VESK_PAUSE_BEFORE", road::nameless, lacking_env("exchange", "EINVAL", there.st_dev));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_at(a), "member\n");
    EXPECT_EQ(text_at(b), "planted\n") << "the newer file was replaced";
    EXPECT_EQ(count_of(r.err, "newer."), 1u) << r.err;
    EXPECT_EQ(names_of_their_own(other) + names_of_their_own(p.target), 0u);
    std::filesystem::remove_all(other);
}

// The names of their own are no one's to foresee: names planted at every
// next name the one in use suggests (files, and links that lead outside)
// never make a member fail, and are never followed or touched.
TEST(ExtractSafety, NamesOfTheirOwnCannotBeTakenBeforehand)
{
    place p;
    std::vector<member> members;
    for (int i = 0; i < 5; i++)
        members.push_back(m("f" + std::to_string(i), '0', "member\n"));
    p.archive(members);
    std::vector<std::pair<std::string, bool>> planted;  // and whether a link
    // The next names a name suggests: its last part counted on in decimal
    // and in hexadecimal.
    auto guesses = [](const std::string &name) {
        std::set<std::string> next;
        size_t dash = name.rfind('-');
        std::string head = name.substr(0, dash + 1), tail = name.substr(dash + 1);
        for (int base : {10, 16}) {
            if (tail.empty() ||
                tail.find_first_not_of(base == 10 ? "0123456789" : "0123456789abcdef") != std::string::npos)
                continue;
            unsigned long long n = std::stoull(tail, nullptr, base);
            for (unsigned long long k = n + 1; k <= n + 150; k++) {
                std::ostringstream text;
                if (base == 16)
                    text << std::hex << std::setw((int)tail.size()) << std::setfill('0');
                text << k;
                next.insert(head + text.str());
            }
        }
        return next;
    };
    run_result r = run_paused(
        keeping_extractors[0], p, "renameat2",
        [&] {
            for (const auto &entry : std::filesystem::directory_iterator(p.target)) {
                std::string name = entry.path().filename().string();
                if (name.rfind(".vesk-", 0) != 0)
                    continue;
                for (const std::string &guess : guesses(name)) {
                    std::string path = p.target + "/" + guess;
                    bool link = planted.size() % 2 == 1;
                    if (link)
                        ASSERT_EQ(symlink((p.outside + "/keep").c_str(), path.c_str()), 0);
                    else
                        write_file(path, "planted\n");
                    planted.push_back({path, link});
                }
            }
        },
        "VESK_PAUSE_BEFORE", road::named);
    ASSERT_FALSE(planted.empty()) << "no name of its own seen";
    EXPECT_EQ(r.status, 0) << r.err;
    for (const member &x : members)
        EXPECT_EQ(text_at(p.target + "/" + x.name), "member\n") << x.name;
    for (const auto &[path, link] : planted) {
        struct stat st = look(path);
        EXPECT_EQ(S_ISLNK(st.st_mode), link) << path;
        if (!link) {
            EXPECT_EQ(text_at(path), "planted\n") << path;
        }
    }
    EXPECT_EQ(names_of_their_own(p.target), planted.size());
    p.outside_untouched();
}

// Where the newer object that the rules keep cannot be put back at its name
// after the exchange, the message names the member and the name of its own
// where that object now is, so that the user can put it back.
TEST(ExtractSafety, KeptObjectThatCannotBePutBackIsSaidWhereItIs)
{
    for (road files : {road::nameless, road::named}) {
        SCOPED_TRACE(road_text(files));
        place p;
        p.archive({m("f", '0', "member\n")});
        std::string path = p.target + "/f";
        write_file(path, "older\n");
        set_mtime(path, 1000000000);
        run_result r = run_paused(keeping_extractors[0], p, "exchange",
                                  [&] {
                                      write_file(p.dir / "planted", "planted\n");
                                      ASSERT_EQ(rename((p.dir / "planted").c_str(), path.c_str()), 0);
                                  },
                                  "VESK_PAUSE_BEFORE", files, {{"VESK_FAIL_NEXT", "exchange"}});
        EXPECT_EQ(r.status, 254) << r.err;
        std::string kept;
        for (const auto &entry : std::filesystem::directory_iterator(p.target))
            if (entry.path().filename().string().rfind(".vesk-", 0) == 0)
                kept = entry.path().filename().string();
        ASSERT_FALSE(kept.empty()) << r.err;
        EXPECT_EQ(text_at(p.target + "/" + kept), "planted\n");
        EXPECT_EQ(text_at(path), "member\n");
        EXPECT_EQ(count_of(r.err, "Input/output error. Cannot put back what stood at 'f': it is now at '" +
                                      kept + "'.\n"),
                  1u)
            << r.err;
    }
}

// A run killed between the making of a FIFO or a symbolic link and the
// setting of its owner and times leaves at the name nothing or the whole
// object: never one with the extracting user and the time of the run, which
// every later run that keeps newer files would keep for good.
TEST(ExtractSafety, KilledRunLeavesNoSpecialObjectWithoutItsAttributes)
{
    if (!strace_usable())
        GTEST_SKIP() << "strace is not installed or may not trace here";
    const extractor runs[] = {keeping_extractors[0], keeping_extractors[1], keeping_extractors[2]};
    for (const extractor &x : runs)
        for (char type : {'6', '2'})
            for (const char *call : {"fchownat", "utimensat"}) {
                SCOPED_TRACE(std::string(x.program) + " " + x.args[0] + ", a member of type " + type +
                             ", killed at " + call);
                place p;
                member made = m("o", type, "", type == '2' ? "target" : "");
                made.uid = made.gid = 1001;
                p.archive({made});
                std::vector<std::string> args = {"-f",
                                                 "-qq",
                                                 "-o",
                                                 "/dev/null",
                                                 "-e",
                                                 "inject=" + std::string(call) + ":signal=KILL:when=1",
                                                 program_path(x.program)};
                args.insert(args.end(), x.args.begin(), x.args.end());
                (void)run(find_peer("strace"), args, {.cwd = p.target});
                std::string path = p.target + "/o";
                struct stat st;
                if (lstat(path.c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_mtime, made.mtime) << "the object took its name without its times";
                }
                run_result r = extract_with(x, p.target);
                EXPECT_EQ(r.status, 0) << r.err;
                st = look(path);
                EXPECT_EQ(st.st_mode & S_IFMT, type_of(type));
                EXPECT_EQ(st.st_mtime, made.mtime);
                if (root()) {
                    EXPECT_EQ(st.st_uid, 1001u);
                }
            }
}

// The run knows its own objects as the very objects it made: a file that
// someone else makes with the number of one the run made and was then
// removed (ext4 may give it to the next new file at once; the shim makes it
// so), put at a later member's name, or at the removed object's own name, is
// judged by the rules like any file the run did not make.
TEST(ExtractSafety, FileWithTheNumberOfARemovedObjectOfTheRunIsNotTheRuns)
{
    const extractor runs[] = {{"welmot", {"-xf", "../a"}, true},
                              {"welmot", {"-xf", "../a", "--no-fsync"}, true},
                              {"welmot", {"-xUf", "../a"}, true},
                              {"pelkis", {"xf", "../a"}, false}};
    for (const char *later : {"g", "a"})
        for (const extractor &x : runs) {
            SCOPED_TRACE(std::string(x.program) + " " + x.args[0] +
                         (x.args.size() > 2 ? " " + x.args[2] : ""));
            SCOPED_TRACE(std::string("the newer file at '") + later + "'");
            place p;
            p.archive({m("a", '2', "", "elsewhere"), m("d/", '5'), m(later, '0', "member\n")});
            std::string a = p.target + "/a", at = p.target + "/" + later, map = p.dir / "map";
            write_file(map, "");
            run_result r = run_paused(
                x, p, "mkdirat",
                [&] {
                    ino_t number = look(a).st_ino;
                    ASSERT_EQ(unlink(a.c_str()), 0);
                    write_file(p.dir / "newer", "newer\n");
                    set_mtime(p.dir / "newer", 2000000000);
                    write_file(map, std::to_string(look(p.dir / "newer").st_ino) + " " +
                                        std::to_string(number) + "\n");
                    ASSERT_EQ(rename((p.dir / "newer").c_str(), at.c_str()), 0);
                },
                "VESK_PAUSE_AFTER", road::nameless,
                {{"LD_PRELOAD", std::string(VESK_SHIM_DIR) + "/libfslacks_shim.so"}, {"VESK_INO_MAP", map}});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_of(r.err, std::string("current '") + later + "' newer.\n"), 1u) << r.err;
            EXPECT_EQ(text_at(at), "newer\n") << "the newer file was replaced";
        }
}

// A hard link member adds a name to a file; only a file the run made is the
// run's own under that name too. One that stood before the run, kept by
// the rules as newer, stays another's: a later, older copy of its name is
// judged again, whatever the last component the names share.
TEST(ExtractSafety, HardLinkToAFileTheRulesKeptLeavesItAnothers)
{
    for (const extractor &x : {keeping_extractors[0], keeping_extractors[2]}) {
        SCOPED_TRACE(x.program);
        place p;
        member later = m("x/a", '0', "later\n");
        later.mtime = 1700000000;
        p.archive({m("x/a", '0', "first\n"), m("y/a", '1', "", "x/a"), later});
        make_dir(p.target + "/x");
        write_file(p.target + "/x/a", "precious\n");
        set_mtime(p.target + "/x/a", 1800000000);
        run_result r = extract_with(x, p.target);
        EXPECT_EQ(count_of(r.err, "current 'x/a' newer.\n"), 2u) << r.err;
        EXPECT_EQ(text_at(p.target + "/x/a"), "precious\n");
        EXPECT_EQ(look(p.target + "/y/a").st_ino, look(p.target + "/x/a").st_ino);
    }
}

// A symbolic link or a FIFO on a file system that gives every object
// another owner (a share that maps every user to one) cannot be told from
// one put in its place: it gets no attributes of its member, but takes its
// name, at a free name as over an older file, and nothing of the road stays.
TEST(ExtractSafety, ObjectsOfAnOwnerTheFileSystemGivesTakeTheirNames)
{
    for (char type : {'2', '6'}) {
        SCOPED_TRACE(std::string("a member of type ") + type);
        place p;
        p.archive({m("over", type, "", "target"), m("free", type, "", "target")});
        write_file(p.target + "/over", "older\n");
        set_mtime(p.target + "/over", 1000000000);
        run_result r =
            run_program("welmot", {"-xf", "../a"}, {.cwd = p.target, .env = lacking_env("owners", "EINVAL")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(look(p.target + "/over").st_mode & S_IFMT, type_of(type));
        EXPECT_EQ(look(p.target + "/free").st_mode & S_IFMT, type_of(type));
        EXPECT_EQ(names_of_their_own(p.target), 0u);
    }
}

// The steps of making a link or a FIFO under a name of its own failing: the
// failure is said and counted with the error that struck, the older object
// stays where the new one could not get its times, and nothing of the road
// stays unsaid.
TEST(ExtractSafety, FailingStepsOfTheRoadOfLinksAndFifos)
{
    if (!strace_usable())
        GTEST_SKIP() << "strace is not installed or may not trace here";
    struct row {
        const char *inject;
        const char *lacking;  // calls the file system lacks, or none
        const char *said;
        bool older_stays;
    } rows[] = {
        {"statx:error=EIO:when=1+", nullptr,
         "Input/output error. Cannot create symbolic link 'f' to 'target'.\n", true},
        {"utimensat:error=EIO:when=1", nullptr,
         "Kept the object at 'f': the new one did not get its times.\n", true},
        {"unlinkat:error=EIO:when=1", "noreplace,nameless", "Input/output error. File '.vesk-", false},
    };
    for (const row &c : rows)
        for (bool older : {true, false}) {
            SCOPED_TRACE(std::string(c.inject) + (older ? ", over an older file" : ", at a free name"));
            if (!older && c.older_stays && strstr(c.inject, "utimensat"))
                continue;  // at a free name the link takes its name, its times' failure counted
            place p;
            p.archive({m("f", '2', "", "target")});
            std::string path = p.target + "/f";
            if (older) {
                write_file(path, "older\n");
                set_mtime(path, 1000000000);
            }
            std::vector<std::string> args = {"-f",        "-qq", "-o",
                                             "/dev/null", "-e",  "inject=" + std::string(c.inject)};
            // No leak check under the tracer.
            std::map<std::string, std::string> env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
            if (c.lacking)
                env = lacking_env(c.lacking, "EINVAL");
            for (const auto &[name, value] : env)
                args.insert(args.end(), {"-E", name + "=" + value});
            args.insert(args.end(), {program_path("welmot"), "-xf", "../a"});
            run_result r = run(find_peer("strace"), args, {.cwd = p.target});
            EXPECT_EQ(r.status, 254) << r.err;
            EXPECT_EQ(count_of(r.err, c.said), 1u) << r.err;
            if (older && c.older_stays) {
                EXPECT_EQ(text_at(path), "older\n");
            }
            if (!c.lacking) {
                EXPECT_EQ(names_of_their_own(p.target), 0u);
            }
            run_result again = extract_with(keeping_extractors[0], p.target);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(S_ISLNK(look(path).st_mode));
            EXPECT_EQ(look(path).st_mtime, 1600000000);
        }
}
