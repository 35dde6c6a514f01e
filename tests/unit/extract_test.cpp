// The extraction driver on archives made by the peers: trees come back as
// they were, hostile archives change nothing outside the target, existing
// files are kept or replaced by the rules, -O gives only data.
#include "engine/ops/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/fs/chdir.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/medium.h"
#include "engine/ops/match.h"
#include "engine/ops/restore.h"
#include "engine/ops/subst.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::exists;
using harness::read_file;
using harness::write_file;

namespace {

struct stat status(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

class Extract : public testing::Test {
  protected:
    harness::temp_dir work;     // sources and archives
    harness::temp_dir target;   // where the extraction writes
    harness::temp_dir outside;  // what must never change
    std::string saved_cwd;
    std::string out, err;

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        opt_no_fsync = 1;  // nothing here needs the disk to be synced
        problem_counters = {};
        write_file(outside / "secret", "keep\n");
        harness::make_dir(work / "src");
    }
    void TearDown() override
    {
        problem_counters = {};
        reset_name_selection();
        reset_substitutions();
        verbose_stream = stdout;
        EXPECT_EQ(read_file(outside / "secret"), "keep\n");
        EXPECT_EQ(status(outside.path).st_nlink, 2u);  // nothing new in it
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // The peer's command run in work/src.
    void make(const std::string &command)
    {
        ASSERT_EQ(harness::shell("cd " + work.path + "/src && " + command), 0) << command;
    }
    void round_trip(const std::string &command, const std::string &names);
    // Extracts the archive into the target; standard output and error are kept.
    void extract(const std::string &archive)
    {
        opt_extract = 1;
        opt_archive_names[0] = archive.c_str();
        current_archive_index = 0;
        hdrtype = HT_XVESK;
        ASSERT_EQ(chdir(target.path.c_str()), 0);
        init_archive_buffer(20);
        open_archive();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        extract_archive(nullptr);
        fflush(stdout);
        fflush(stderr);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        close_archive();
        release_archive_buffer();
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
};

// ---- round trips -------------------------------------------------------------

// Files, an empty file, nested directories with their own modes and times,
// symbolic and hard links, a FIFO, set-id bits, a long name; devices and
// owners when run as root.
void make_tree(const std::string &src, bool long_names)
{
    write_file(src + "/file", "some data\n", 0640);
    write_file(src + "/empty", "", 0600);
    write_file(src + "/big", std::string(70000, 'b') + "end", 0644);
    write_file(src + "/setid", "#!/bin/sh\n", 06755);
    harness::make_dir(src + "/dir/sub", 0750);
    write_file(src + "/dir/sub/inner", "inner\n");
    harness::make_dir(src + "/ro", 0555);
    harness::make_symlink("dir/sub/inner", src + "/link");
    harness::make_symlink("/nowhere/at/all", src + "/dangling");
    EXPECT_EQ(link((src + "/file").c_str(), (src + "/hard").c_str()), 0);
    harness::make_fifo(src + "/fifo", 0620);
    if (long_names) {
        // Past 100 characters, split into prefix and name in ustar.
        std::string deep = src + "/" + std::string(60, 'L') + "/" + std::string(90, 'M');
        write_file(deep + "/" + std::string(90, 'N'), "long\n");
    }
    if (geteuid() == 0) {
        EXPECT_EQ(mknod((src + "/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        EXPECT_EQ(mknod((src + "/blk").c_str(), S_IFBLK | 0640, makedev(7, 44)),
                  0);  // what old cpio headers hold
        EXPECT_EQ(lchown((src + "/file").c_str(), 1234, 567), 0);
    }
    harness::shell("find " + src + " -depth -exec touch -h -d @1000000000 {} +");
    harness::set_mtime(src + "/dir/sub", 1100000000);
}

// Archives the tree with the command, extracts it and compares; a peer that
// holds only some kinds of member (v7: no specials, no long names) is given
// only those, and the comparison looks at only those.
// command: what makes the archive, "@A" standing for its path and "@N" for
// the names.
void Extract::round_trip(const std::string &command, const std::string &names)
{
    SCOPED_TRACE(command);
    std::string archive = work / "rt.archive";
    std::string line = command;
    line.replace(line.find("@A"), 2, archive);
    line.replace(line.find("@N"), 2, names);
    harness::remove_tree(target.path);
    harness::make_dir(target.path);
    make(line);
    opt_same_permissions = 1;
    extract(archive);
    EXPECT_EQ(err, "");
    std::string src = work / "src";
    if (names != "*") {
        harness::remove_tree(work / "part");
        harness::shell("mkdir " + work.path + "/part && cd " + src + " && cp -a " + names + " " + work.path +
                       "/part/");
        src = work / "part";
    }
    harness::compare_options all;
    all.dir_mtimes = true;
    for (const std::string &d : harness::compare_trees(src, target.path, all))
        ADD_FAILURE() << d;
    if (exists(target / "hard")) {
        EXPECT_EQ(status(target / "hard").st_ino, status(target / "file").st_ino);
    }
    if (geteuid() == 0) {
        EXPECT_EQ(status(target / "file").st_uid, 1234u);
        EXPECT_EQ(status(target / "file").st_gid, 567u);
    }
}

TEST_F(Extract, PeerTarFormatsComeBackWhole)
{
    REQUIRE_PEER("tar");
    make_tree(work / "src", true);
    round_trip("tar --format=v7 -cf @A @N", "file empty big setid dir ro link dangling hard");
    for (const char *format : {"oldgnu", "gnu", "ustar", "posix"})
        round_trip(std::string("tar --format=") + format + " -cf @A @N", "*");
}

TEST_F(Extract, BsdtarArchivesComeBackWhole)
{
    REQUIRE_PEER("bsdtar");
    make_tree(work / "src", true);
    // Its default writes extended headers only where ustar cannot hold a value.
    round_trip("bsdtar -cf @A @N", "*");
    round_trip("bsdtar --format=ustar -cf @A @N", "*");
    round_trip("bsdtar --format=pax -cf @A @N", "*");
}

// Hard links of cpio archives need the hard-link table, which is not in yet:
// the cpio trees leave them out.
TEST_F(Extract, CpioArchivesComeBackWhole)
{
    REQUIRE_PEER("cpio");
    make_tree(work / "src", true);
    ASSERT_EQ(unlink((work / "src/hard").c_str()), 0);
    for (const char *format : {"newc", "odc", "bin"})
        round_trip(std::string("find @N | cpio --quiet -o -H ") + format + " > @A", "*");
}

TEST_F(Extract, GnuIncrementalDumpDirectoriesSkipTheirLists)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/d/one", "1");
    write_file(work / "src/d/two", "2");
    std::string archive = work / "inc.tar";
    make("tar --format=gnu -G -cf " + archive + " d");
    extract(archive);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(target / "d/one"), "1");
    EXPECT_EQ(read_file(target / "d/two"), "2");
}

// ---- hostile archives --------------------------------------------------------

TEST_F(Extract, AbsoluteNamesLandInsideWithOneWarning)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/victim", "archived\n");
    ASSERT_EQ(link((work / "src/victim").c_str(), (work / "src/h").c_str()), 0);
    ASSERT_EQ(link((work / "src/victim").c_str(), (work / "src/h2").c_str()), 0);
    std::string archive = work / "abs.tar";
    // Absolute member names, a hard link to an absolute name, and a link
    // whose own name is relative while its target is absolute.
    std::string src = work.path + "/src/";
    make("tar -P --transform='s,.*/h2$,rel,H' -cf " + archive + " " + src + "victim " + src + "h " + src +
         "h2");
    extract(archive);
    std::string inside = target.path + work.path + "/src";
    EXPECT_EQ(read_file(inside + "/victim"), "archived\n");
    EXPECT_EQ(status(inside + "/h").st_ino, status(inside + "/victim").st_ino);
    EXPECT_EQ(status(target / "rel").st_ino, status(inside + "/victim").st_ino);
    EXPECT_EQ(err, "prog: WARNING: skipping leading '/' on filenames.\n");
    EXPECT_EQ(status(work / "src/victim").st_nlink, 3u);  // the original got no new link
}

TEST_F(Extract, DotDotNamesAndLinkTargetsRefused)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/victim", "archived\n");
    ASSERT_EQ(link((work / "src/victim").c_str(), (work / "src/h").c_str()), 0);
    write_file(work / "src/fine", "ok\n");
    std::string archive = work / "dots.tar";
    make("tar -P --transform='s,^victim,../victim,' -cf " + archive + " victim h fine");
    extract(archive);
    // A refused link target is reported under the member that names it.
    EXPECT_EQ(err, "prog: '../victim' contains '..', skipping ...\n"
                   "prog: 'h' links to '../victim' that contains '..', skipping ...\n");
    EXPECT_EQ(problem_counters.security_path, 1);
    EXPECT_EQ(problem_counters.security_link, 1);
    EXPECT_FALSE(exists(target / "h"));
    EXPECT_FALSE(exists(target.path + "/../victim"));
    EXPECT_EQ(read_file(target / "fine"), "ok\n");  // the run went on

    // The user may allow "..": then it is the user's own choice.
    problem_counters = {};
    harness::make_dir(target / "sub");
    opt_allow_dotdot = 1;
    make("tar --transform='s,^fine,sub/../fine2,' -cf " + archive + " fine");
    extract(archive);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(target / "fine2"), "ok\n");
}

TEST_F(Extract, NothingWrittenThroughALinkToTheOutside)
{
    REQUIRE_PEER("tar");
    harness::make_symlink(outside.path, work / "src/evil");
    write_file(work / "src/payload", "overwritten\n");
    std::string archive = work / "evil.tar";
    make("tar -cf " + archive + " evil && tar --transform='s,^payload,evil/secret,' -rf " + archive +
         " payload && tar --transform='s,^payload,evil/new,' -rf " + archive + " payload");
    extract(archive);
    EXPECT_EQ(err, "prog: 'evil/secret' lies beyond a symbolic link that leads outside, skipping ...\n"
                   "prog: 'evil/new' lies beyond a symbolic link that leads outside, skipping ...\n");
    EXPECT_EQ(problem_counters.security_path, 2);
    EXPECT_FALSE(exists(outside / "new"));

    // A second archive over the first meets the link already on disk.
    std::string second = work / "second.tar";
    make("tar --transform='s,^payload,evil/again,' -cf " + second + " payload");
    extract(second);
    EXPECT_FALSE(exists(outside / "again"));
    EXPECT_NE(err.find("'evil/again' lies beyond"), std::string::npos) << err;
}

TEST_F(Extract, FileMemberReplacesALinkOfItsName)
{
    REQUIRE_PEER("tar");
    harness::make_symlink(outside / "secret", work / "src/l");
    write_file(work / "src/data", "member\n");
    harness::shell("touch -d '2100-01-01' " + work.path + "/src/data");  // newer than the link
    std::string archive = work / "same.tar";
    make("tar -cf " + archive + " l && tar --transform='s,^data,l,' -rf " + archive + " data");
    extract(archive);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(S_ISREG(status(target / "l").st_mode));
    EXPECT_EQ(read_file(target / "l"), "member\n");
}

TEST_F(Extract, SecureLinksOption)
{
    REQUIRE_PEER("tar");
    harness::make_symlink("/etc/passwd", work / "src/abs");
    harness::make_symlink("../up", work / "src/dots");
    harness::make_symlink("plain", work / "src/rel");
    std::string archive = work / "links.tar";
    make("tar -cf " + archive + " abs dots rel");
    opt_secure_links = 1;
    extract(archive);
    EXPECT_EQ(err, "prog: 'abs' potentially insecure link, skipping ...\n"
                   "prog: 'dots' potentially insecure link, skipping ...\n");
    EXPECT_EQ(problem_counters.security_link, 2);
    EXPECT_FALSE(exists(target / "abs"));
    EXPECT_EQ(status(target / "rel").st_mode & S_IFMT, (mode_t)S_IFLNK);
}

// ---- existing files ------------------------------------------------------------

TEST_F(Extract, ExistingFilesByTheRules)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/f", "member\n");
    harness::set_mtime(work / "src/f", 2000000000);
    std::string archive = work / "one.tar";
    make("tar -cf " + archive + " f");
    struct row {
        const char *what;
        int *option;
        time_t disk_time;
        const char *message;
        bool replaced;
    } rows[] = {
        {"older on disk", nullptr, 1000000000, "", true},
        {"same time", nullptr, 2000000000, "prog: current 'f' newer.\n", false},
        {"newer on disk", nullptr, 2100000000, "prog: current 'f' newer.\n", false},
        {"unconditional", &opt_unconditional, 2100000000, "", true},
        {"keep old files", &opt_keep_old_files, 1000000000, "prog: file 'f' exists.\n", false},
    };
    for (const row &r : rows) {
        write_file(target / "f", "disk\n");
        harness::set_mtime(target / "f", r.disk_time);
        if (r.option)
            *r.option = 1;
        extract(archive);
        if (r.option)
            *r.option = 0;
        EXPECT_EQ(err, r.message) << r.what;
        EXPECT_EQ(read_file(target / "f"), r.replaced ? "member\n" : "disk\n") << r.what;
    }
    harness::remove_tree(target / "f");
    opt_refresh_old_files = 1;
    opt_no_warnings = 1;
    extract(archive);
    EXPECT_EQ(err, "prog: file 'f' does not exists.\n");
    EXPECT_FALSE(exists(target / "f"));
}

TEST_F(Extract, UnlinkFirstAndDirectoriesInTheWay)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/d", "file now\n");
    harness::make_dir(work / "src/keep");
    harness::make_symlink("elsewhere", work / "src/s");
    harness::shell("touch -h -d '2100-01-01' " + work.path + "/src/d " + work.path + "/src/s");
    std::string archive = work / "way.tar";
    make("tar -cf " + archive + " d keep s");
    write_file(target / "d/inside", "x");
    write_file(target / "keep/old", "x");
    harness::make_symlink("before", target / "s");
    harness::set_mtime(target / "keep", 0);
    extract(archive);
    // A directory in the way goes only with the user's consent; a link that
    // is older than the member is replaced, as a file would be.
    EXPECT_EQ(err, "prog: File 'd' not removed.\nprog: Is a directory. Cannot create 'd'.\n");
    EXPECT_EQ(problem_counters.open, 1);
    EXPECT_EQ(harness::shell("test \"$(readlink " + target.path + "/s)\" = elsewhere"), 0);

    // The user's own removal: what is in the way goes without a question; an
    // existing directory for a directory member stays with its contents.
    problem_counters = {};
    harness::set_mtime(target / "keep", 0);  // older than the member again
    opt_unlink_first = 1;
    opt_recursive_unlink = 1;
    extract(archive);
    // The link made by the first run has the member's times now.
    EXPECT_EQ(err, "prog: current 's' newer.\n");
    EXPECT_EQ(read_file(target / "d"), "file now\n");
    EXPECT_EQ(harness::shell("test \"$(readlink " + target.path + "/s)\" = elsewhere"), 0);
    EXPECT_TRUE(exists(target / "keep/old"));
}

// Directories over what exists, for the first directory member only: it is
// extracted only when it is "." and ends the mode; the directories after it
// are extracted as always.
TEST_F(Extract, OverwriteTopDirectoryTakesTheFirstDirectoryOnly)
{
    REQUIRE_PEER("tar");
    harness::make_dir(work / "src/t/x");
    harness::make_dir(work / "src/d");
    harness::make_dir(work / "src/e");
    std::string named = work / "named.tar", dot = work / "dot.tar";
    make("tar -cf " + named + " d e && cd t && tar -cf " + dot + " .");
    opt_overwrite_dirs = opt_overwrite_top_dir = 1;
    extract(named);
    EXPECT_FALSE(exists(target / "d"));
    EXPECT_TRUE(exists(target / "e"));
    extract(dot);
    EXPECT_TRUE(exists(target / "x"));
    EXPECT_EQ(err, "");
}

// ---- standard output -------------------------------------------------------------

TEST_F(Extract, ToStandardOutputOnlyData)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/a", "first\n");
    write_file(work / "src/b", std::string(3000, 'b'));
    harness::make_dir(work / "src/d");
    harness::make_symlink("a", work / "src/s");
    EXPECT_EQ(link((work / "src/a").c_str(), (work / "src/h").c_str()), 0);
    std::string archive = work / "out.tar";
    make("tar -cf " + archive + " a d s b h");
    opt_to_stdout = 1;
    opt_verbose = 1;
    extract(archive);
    EXPECT_EQ(out, "first\n" + std::string(3000, 'b'));
    EXPECT_EQ(err, "x a 6 bytes, 1 tape blocks\nx b 3000 bytes, 6 tape blocks\nx h link to a\n");
    EXPECT_FALSE(exists(target / "a"));
    EXPECT_FALSE(exists(target / "d"));
    verbose_stream = stdout;
}

// ---- names: selection, directories, renaming --------------------------------

TEST_F(Extract, EachArgumentInItsOwnDirectoryWithItsTimes)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/a/f", "in a\n");
    harness::make_dir(work / "src/b");
    harness::set_mtime(work / "src/a", 1000000000);
    harness::set_mtime(work / "src/b", 1200000000);
    std::string archive = work / "two.tar";
    make("tar -cf " + archive + " a b");
    harness::make_dir(target / "d1");
    harness::make_dir(target / "d2");
    char *saved_initial = initial_dir;
    initial_dir = const_cast<char *>(target.path.c_str());
    current_dir_arg = "d1";
    add_name_arg("a");
    current_dir_arg = "d2";
    add_name_arg("b");
    current_dir_arg = nullptr;
    close_pattern_list();
    extract(archive);
    initial_dir = saved_initial;
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(target / "d1/a/f"), "in a\n");
    // a's times landed in d1 before the run moved on to d2.
    EXPECT_EQ(status(target / "d1/a").st_mtime, 1000000000);
    EXPECT_EQ(status(target / "d2/b").st_mtime, 1200000000);
    EXPECT_FALSE(exists(target / "d2/a"));
    EXPECT_FALSE(exists(target / "d1/b"));
}

TEST_F(Extract, SubstitutionsRenameOrDrop)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/keep", "k\n");
    write_file(work / "src/drop", "d\n");
    std::string archive = work / "subst.tar";
    make("tar -cf " + archive + " keep drop");
    add_subst_pattern("/^keep$/kept/", &opt_subst);
    add_subst_pattern("/^drop$//", &opt_subst);
    opt_verbose = 1;
    extract(archive);
    EXPECT_EQ(out, "x kept 2 bytes, 1 tape blocks\n'drop' substitutes to null string, skipping ...\n");
    EXPECT_EQ(read_file(target / "kept"), "k\n");
    EXPECT_FALSE(exists(target / "keep"));
    EXPECT_FALSE(exists(target / "drop"));
}

TEST_F(Extract, InteractiveAnswersThroughTheTerminal)
{
    REQUIRE_PEER("tar");
    for (const char *n : {"yes", "no", "change"})
        write_file(work / ("src/" + std::string(n)), std::string(n) + "\n");
    std::string archive = work / "ask.tar";
    make("tar -cf " + archive + " yes no change");
    harness::make_dir(target / "sub");
    // The answers come through a pipe in place of the terminal.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string answers = "y\nn\nc\nsub/../renamed\n";
    ASSERT_EQ(write(fds[1], answers.data(), answers.size()), (ssize_t)answers.size());
    close(fds[1]);
    opt_tty_file = fdopen(fds[0], "r");
    opt_interactive = 1;
    extract(archive);
    fclose(opt_tty_file);
    EXPECT_EQ(read_file(target / "yes"), "yes\n");
    EXPECT_FALSE(exists(target / "no"));
    EXPECT_NE(out.find("Skipping ...\n"), std::string::npos) << out;
    // A name with ".." that the user typed is the user's own choice.
    EXPECT_EQ(read_file(target / "renamed"), "change\n");
    EXPECT_EQ(err, "");
}

// A name the user typed may lead out of the target through its "..": the
// directories on its way are made there, and a directory gets its times there.
TEST_F(Extract, ConfirmedNameMayLeaveTheTarget)
{
    REQUIRE_PEER("tar");
    harness::make_dir(work / "src/d");
    write_file(work / "src/f", "f\n");
    make("touch -d @1000000000 d && tar -cf ../out.tar d f");
    std::string away = "../" + work.path.substr(work.path.rfind('/') + 1) + "/new/";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string answers = "c\n" + away + "d\nc\n" + away + "f\n";
    ASSERT_EQ(write(fds[1], answers.data(), answers.size()), (ssize_t)answers.size());
    close(fds[1]);
    opt_tty_file = fdopen(fds[0], "r");
    opt_interactive = 1;
    extract(work / "out.tar");
    fclose(opt_tty_file);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(work / "new/f"), "f\n");
    EXPECT_EQ(status(work / "new/d").st_mtime, 1000000000);
    EXPECT_FALSE(exists(target / "d"));
}

TEST_F(Extract, RestoreKeepsItsSymbolTable)
{
    REQUIRE_PEER("tar");
    write_file(work / "src/d/f", "x");
    std::string archive = work / "dump.tar";
    make("tar -cf " + archive + " d");
    opt_restore = 1;
    extract(archive);
    ASSERT_TRUE(exists(target / "d/f")) << out << err;
    EXPECT_EQ(read_file(target / "d/f"), "x");
    EXPECT_TRUE(exists(target / "vesk-symtable"));
    clear_imap();
}

}  // namespace
