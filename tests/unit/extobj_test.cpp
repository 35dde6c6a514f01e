// Creating extracted objects: every type, the retries after missing parents
// and objects in the way, link copies, and the paths that must not lead
// outside the directory the extraction writes into.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/fs/beneath.h"
#include "engine/fs/chdir.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
#include "engine/ops/remove.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::exists;
using harness::read_file;
using harness::write_file;

// The member-data road, in place of the archive's (every routine of it, so
// that none of the engine's is linked): a regular member's data is
// fake_data; the calls are counted, and what stood at the member's name
// while its data was written is noted.
namespace {
std::string fake_data = "member data\n";
int skipped = 0;
FILE *written_to = nullptr;
std::string at_name_while_written;

// "<none>" when nothing is there, a regular file's contents, else "<other>".
std::string what_stands_at(const char *name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return "<none>";
    return S_ISREG(st.st_mode) ? read_file(name) : "<other>";
}
}  // namespace

int read_member_data(file_info *, member_data_callback, void *, int64_t, const char *) { return 1; }
bool write_file_data(FILE *stream, file_info *)
{
    written_to = stream;
    return true;  // only standard output comes this way
}
bool write_file_descriptor(int fd, file_info *info, const struct stat *, const file_naming &naming)
{
    file_publisher publish = naming.publish;
    void *arg = naming.arg;
    at_name_while_written = what_stands_at(info->f_name);
    bool ok = write(fd, fake_data.data(), fake_data.size()) == (ssize_t)fake_data.size();
    if (publish && publish(arg, fd, ok) != 0) {
        close(fd);
        return false;
    }
    return close(fd) == 0 && ok;
}
int skip_member_data(file_info *)
{
    skipped++;
    return 1;
}
int pass_member_data(file_info *info) { return skip_member_data(info); }
int64_t discard_data_cb(void *, const char *, int64_t count) { return count; }

extern bool warned_leading_slash;

namespace {

struct stat status(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string link_target(const std::string &path)
{
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, (size_t)n);
}

// A member record; the texts must outlive it.
struct member {
    file_info info = {};
    member(const char *name, uint32_t xftype, const char *lname = nullptr, uint32_t mode = 0644)
    {
        info.f_name = const_cast<char *>(name);
        info.f_lname = const_cast<char *>(lname);
        info.f_xftype = xftype;
        info.f_filetype = xftype == XFT_HARDLINK    ? FTYPE_FILE
                          : xftype == XFT_SYMLINK   ? FTYPE_SYMLINK
                          : xftype == XFT_DIRECTORY ? FTYPE_DIR
                          : xftype == XFT_REGULAR   ? FTYPE_FILE
                                                    : FTYPE_SPECIAL;
        info.f_mode = mode;
    }
};

// The places the driver finds before the creation: false when the member
// is refused (reported).
bool places_found(const file_info *info, fs_place *place, fs_place *source)
{
    if (opt_to_stdout)
        return true;  // the disk is not consulted
    if (member_place(info->f_name, false, place) == place_found::refused)
        return false;
    if (info->f_xftype != XFT_HARDLINK || !info->f_lname || opt_copylinks)
        return true;
    return link_source_place(info->f_lname, info->f_name, source) != place_found::refused;
}

bool create_at(file_info *info, fs_place *place, fs_place *source)
{
    switch (info->f_xftype) {
    case XFT_DIRECTORY: return extract_directory(info, place);
    case XFT_HARDLINK: return extract_hardlink(info, place, source);
    case XFT_SYMLINK: return extract_symlink(info, place);
    case XFT_FIFO: return extract_fifo(info, place);
    case XFT_REGULAR: return extract_regular_file(info, place);
    default: return extract_special(info, place);
    }
}

// One member as the driver takes it: its places, then the creating
// operation; a refused member's data is passed over.
bool run_member(file_info *info)
{
    fs_place place, source;
    bool result = false;
    if (places_found(info, &place, &source))
        result = create_at(info, &place, &source);
    else
        (void)skip_member_data(info);
    release_place(&place);
    release_place(&source);
    return result;
}

// The two ways a regular file is made: without a name and linked under it
// when complete, or (where the file system cannot) under its name at once.
const bool FILE_ROADS[] = {false, true};
const char *road_name(bool named) { return named ? "made under its name" : "made nameless"; }

class Extraction : public testing::Test {
  protected:
    harness::temp_dir dir;
    harness::temp_dir outside;  // what must never change
    std::string saved_cwd;
    FILE *saved_verbose = verbose_stream;
    std::string err;

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        verbose_stream = stderr;
        problem_counters = {};
        skipped = 0;
        written_to = nullptr;
        at_name_while_written.clear();
        write_file(outside / "secret", "keep\n");
        begin_extraction();
    }
    void TearDown() override
    {
        end_extraction();
        extract_force_named_files(false);
        beneath_force_walk(false);
        verbose_stream = saved_verbose;
        clear_error_control_list();
        problem_counters = {};
        EXPECT_EQ(read_file(outside / "secret"), "keep\n");
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // Runs the member's creating operation; its standard error goes to err.
    bool extract(member &m)
    {
        testing::internal::CaptureStderr();
        bool result = run_member(&m.info);
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    bool extract(const char *name, uint32_t xftype, const char *lname = nullptr)
    {
        member m(name, xftype, lname);
        return extract(m);
    }
};

// ---- every type, and its parents made first -------------------------------

TEST_F(Extraction, EveryTypeWithMissingParents)
{
    write_file("target", "t");
    struct row {
        const char *name;
        uint32_t xftype;
        const char *lname;
        mode_t type;
    } rows[] = {
        {"p1/q/dir", XFT_DIRECTORY, nullptr, S_IFDIR},  {"p2/q/file", XFT_REGULAR, nullptr, S_IFREG},
        {"p3/q/hard", XFT_HARDLINK, "target", S_IFREG}, {"p4/q/sym", XFT_SYMLINK, "../../target", S_IFLNK},
        {"p5/q/fifo", XFT_FIFO, nullptr, S_IFIFO},      {"p6/q/sock", XFT_SOCKET, nullptr, S_IFSOCK},
    };
    for (const row &r : rows) {
        EXPECT_TRUE(extract(r.name, r.xftype, r.lname)) << r.name << ": " << err;
        EXPECT_EQ(err, "") << r.name;
        EXPECT_EQ(status(r.name).st_mode & S_IFMT, r.type) << r.name;
    }
    EXPECT_EQ(read_file("p2/q/file"), fake_data);
    EXPECT_EQ(status("p3/q/hard").st_ino, status("target").st_ino);
    EXPECT_EQ(link_target("p4/q/sym"), "../../target");
    EXPECT_EQ(read_file("p4/q/sym"), "t");
    EXPECT_EQ(skipped, 0);
}

TEST_F(Extraction, Devices)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    member c("char", XFT_CHAR_SPECIAL, nullptr, 0640), b("sub/block", XFT_BLOCK_SPECIAL, nullptr, 0600);
    c.info.f_rdevmaj = 1, c.info.f_rdevmin = 3;
    b.info.f_rdevmaj = 7, b.info.f_rdevmin = 300;  // minor beyond 8 bits
    ASSERT_TRUE(extract(c)) << err;
    ASSERT_TRUE(extract(b)) << err;
    EXPECT_TRUE(S_ISCHR(status("char").st_mode));
    EXPECT_EQ(status("char").st_rdev, makedev(1, 3));
    EXPECT_TRUE(S_ISBLK(status("sub/block").st_mode));
    EXPECT_EQ(status("sub/block").st_rdev, makedev(7, 300));
}

// A FIFO or a link takes its name with its times and mode, which its
// creation sets already; set-id bits come only with the owner the member
// names, never for the extracting user.
TEST_F(Extraction, SpecialObjectsTakeTheirNamesWithTheirAttributes)
{
    member f("fifo", XFT_FIFO, nullptr, 06755), s("link", XFT_SYMLINK, "elsewhere");
    f.info.f_mtime = s.info.f_mtime = 1000000000;
    ASSERT_TRUE(extract(f)) << err;
    ASSERT_TRUE(extract(s)) << err;
    EXPECT_EQ(status("fifo").st_mtime, 1000000000);
    EXPECT_EQ(status("link").st_mtime, 1000000000);
    EXPECT_EQ(status("fifo").st_mode & 0777, 0755u);
    if (geteuid() != 0)
        return;
    EXPECT_EQ(status("fifo").st_mode & 06000, 06000u);
    opt_no_same_owner = true;
    member g("fifo2", XFT_FIFO, nullptr, 06755);
    g.info.f_uid = g.info.f_gid = 4321;
    ASSERT_TRUE(extract(g)) << err;
    EXPECT_EQ(status("fifo2").st_mode & 07777, 0755u);
    EXPECT_EQ(status("fifo2").st_uid, 0u);
}

TEST_F(Extraction, ExistingDirectoryIsKept)
{
    write_file("d/inside", "x");
    EXPECT_TRUE(extract("d", XFT_DIRECTORY));
    EXPECT_TRUE(extract("d/", XFT_DIRECTORY));
    EXPECT_TRUE(exists("d/inside"));
    EXPECT_EQ(err, "");
}

// Without -p a directory is made with its member's bits under the umask,
// never wider; a mode that would shut its owner out waits for the contents
// (FI_DIR_MODE_DUE). A directory made on the way to earlier members takes
// its member's mode as well; one that stood before the run keeps its own.
TEST_F(Extraction, DirectoryModesNeverWiderThanTheMember)
{
    mode_t saved_umask = umask(022);
    begin_extraction();  // the umask of the run is read afresh
    harness::make_dir("stood", 0755);
    ASSERT_TRUE(extract("deep/in/f", XFT_REGULAR)) << err;  // deep and deep/in made on the way
    EXPECT_EQ(status("deep/in").st_mode & 07777, 0755u);
    struct row {
        const char *name;
        uint32_t mode;
        mode_t now;    // right after the member
        uint32_t due;  // the mode still to be set, 0 for none
    } rows[] = {
        {"private", 0700, 0700, 0}, {"shared", 0775, 0755, 0},  {"ro", 0555, 0755, 0555},
        {"stood", 0700, 0755, 0},   {"deep/in", 0700, 0700, 0}, {"deep", 0500, 0700, 0500},
    };
    for (const row &r : rows) {
        member m(r.name, XFT_DIRECTORY, nullptr, r.mode);
        EXPECT_TRUE(extract(m)) << r.name << ": " << err;
        EXPECT_EQ(status(r.name).st_mode & 07777, r.now) << r.name;
        EXPECT_EQ((m.info.f_flags & FI_DIR_MODE_DUE) ? m.info.f_mode : 0u, r.due) << r.name;
    }
    umask(saved_umask);
}

TEST_F(Extraction, DataOfNonFilesIsSkipped)
{
    // A directory member with data (a dump directory list) leaves the archive
    // in step, and so does one refused (the driver passes over its data).
    member d("dumpdir", XFT_DIRECTORY);
    d.info.f_rsize = 100;
    EXPECT_TRUE(extract(d));
    member refused("../dumpdir", XFT_DIRECTORY);
    refused.info.f_rsize = 100;
    EXPECT_FALSE(extract(refused));
    EXPECT_EQ(skipped, 2);
}

// ---- objects in the way ----------------------------------------------------

TEST_F(Extraction, RegularFileReplacesWhatIsInTheWay)
{
    for (bool named : FILE_ROADS) {
        SCOPED_TRACE(road_name(named));
        extract_force_named_files(named);
        write_file("old", "old data");
        ASSERT_EQ(link("old", "other-link"), 0);
        harness::make_symlink(outside / "secret", "via-link");
        EXPECT_TRUE(extract("old", XFT_REGULAR)) << err;
        EXPECT_TRUE(extract("via-link", XFT_REGULAR)) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(read_file("old"), fake_data);
        EXPECT_EQ(read_file("other-link"), "old data");  // its own file, not truncated
        EXPECT_TRUE(S_ISREG(status("via-link").st_mode));
        for (const char *name : {"old", "other-link", "via-link"})
            ASSERT_EQ(unlink(name), 0);
    }
}

// The file gets its name only once its data is written, made nameless or
// under a name of its own: the file it replaces stays whole until then, and
// a new name does not exist.
TEST_F(Extraction, RegularFileNamedOnlyWhenComplete)
{
    struct row {
        bool named;
        const char *old_while_written;
        const char *new_while_written;
    } rows[] = {{false, "old data", "<none>"}, {true, "old data", "<none>"}};
    for (const row &r : rows) {
        SCOPED_TRACE(road_name(r.named));
        extract_force_named_files(r.named);
        write_file("old", "old data");
        EXPECT_TRUE(extract("old", XFT_REGULAR)) << err;
        EXPECT_EQ(at_name_while_written, r.old_while_written);
        EXPECT_TRUE(extract("sub/new", XFT_REGULAR)) << err;
        EXPECT_EQ(at_name_while_written, r.new_while_written);
        EXPECT_EQ(read_file("old"), fake_data);
        EXPECT_EQ(read_file("sub/new"), fake_data);
        harness::remove_tree("sub");
    }
}

TEST_F(Extraction, DirectoryInTheWayOfAFile)
{
    // The data is written and the file dropped when it cannot take the name,
    // made nameless or under a name of its own (which goes too).
    struct row {
        bool named;
        int skipped;
    } rows[] = {{false, 0}, {true, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(road_name(r.named));
        extract_force_named_files(r.named);
        problem_counters = {};
        skipped = 0;
        opt_no_remove_prompt = 0;
        harness::make_dir("d");
        EXPECT_FALSE(extract("d", XFT_REGULAR));
        EXPECT_EQ(err, "prog: File 'd' not removed.\nprog: Is a directory. Cannot create 'd'.\n");
        EXPECT_EQ(problem_counters.open, 1);
        EXPECT_EQ(skipped, r.skipped);
        EXPECT_TRUE(S_ISDIR(status("d").st_mode));
        EXPECT_EQ(harness::shell("test -z \"$(ls -A . | grep vesk)\""), 0) << "a file of its own was left";

        opt_no_remove_prompt = 1;
        EXPECT_TRUE(extract("d", XFT_REGULAR)) << err;
        EXPECT_EQ(read_file("d"), fake_data);
        ASSERT_EQ(unlink("d"), 0);
    }
}

// A file (or a link) in the way of a member that is no directory is
// replaced, as a regular file replaces one; a directory in the way, and
// anything in the way of a directory member, goes only with leave.
TEST_F(Extraction, WhatIsInTheWayOfOtherTypes)
{
    struct row {
        const char *name;
        uint32_t xftype;
        mode_t type;
        const char *message;
    } rows[] = {
        {"s", XFT_SYMLINK, S_IFLNK, "prog: File exists. Cannot create symbolic link 's' to 'target'.\n"},
        {"h", XFT_HARDLINK, S_IFREG, "prog: File exists. Cannot link 'h' to 'target'.\n"},
        {"f", XFT_FIFO, S_IFIFO, "prog: File exists. Cannot make fifo 'f'.\n"},
        {"x", XFT_SOCKET, S_IFSOCK, "prog: File exists. Cannot make special 'x'.\n"},
    };
    write_file("target", "t");
    for (const row &r : rows) {
        for (const char *in_the_way : {"file", "link"}) {
            if (in_the_way[0] == 'f')
                write_file(r.name, "in the way");
            else
                harness::make_symlink(outside / "secret", r.name);
            EXPECT_TRUE(extract(r.name, r.xftype, "target")) << r.name << " over a " << in_the_way;
            EXPECT_EQ(err, "") << r.name;
            EXPECT_EQ(status(r.name).st_mode & S_IFMT, r.type) << r.name << " over a " << in_the_way;
            ASSERT_EQ(unlink(r.name), 0);
        }
    }
    write_file("d", "in the way");
    EXPECT_FALSE(extract("d", XFT_DIRECTORY));
    EXPECT_EQ(err, "prog: File 'd' not removed.\nprog: File exists. Cannot make dir 'd'.\n");
    EXPECT_EQ(read_file("d"), "in the way");
    EXPECT_EQ(problem_counters.open, 1);

    for (const row &r : rows) {
        harness::make_dir(r.name);
        EXPECT_FALSE(extract(r.name, r.xftype, "target")) << r.name;
        EXPECT_EQ(err, std::string("prog: File '") + r.name + "' not removed.\n" + r.message);
        EXPECT_TRUE(S_ISDIR(status(r.name).st_mode)) << r.name;
    }
    EXPECT_EQ(problem_counters.open, 5);

    opt_no_remove_prompt = 1;
    for (const row &r : rows) {
        EXPECT_TRUE(extract(r.name, r.xftype, "target")) << r.name << ": " << err;
        EXPECT_EQ(status(r.name).st_mode & S_IFMT, r.type) << r.name;
    }
    EXPECT_TRUE(extract("d", XFT_DIRECTORY)) << err;
    EXPECT_TRUE(S_ISDIR(status("d").st_mode));
    EXPECT_EQ(status("h").st_ino, status("target").st_ino);
    EXPECT_EQ(read_file(outside / "secret"), "keep\n");
}

TEST_F(Extraction, FileInPlaceOfAParent)
{
    for (bool named : FILE_ROADS) {
        SCOPED_TRACE(road_name(named));
        extract_force_named_files(named);
        opt_no_remove_prompt = 0;
        write_file("p", "plain");
        EXPECT_FALSE(extract("p/f", XFT_REGULAR));
        EXPECT_EQ(err, "prog: File 'p' not removed.\nprog: Not a directory. Cannot create 'p/f'.\n");
        EXPECT_EQ(read_file("p"), "plain");

        opt_no_remove_prompt = 1;
        EXPECT_TRUE(extract("p/f", XFT_REGULAR)) << err;
        EXPECT_EQ(read_file("p/f"), fake_data);
        harness::remove_tree("p");
    }
}

TEST_F(Extraction, NoDirectoriesMade)
{
    opt_no_dirs_extract = 1;
    EXPECT_FALSE(extract("a/b", XFT_FIFO));
    EXPECT_EQ(err,
              "prog: Directories not created.\nprog: No such file or directory. Cannot make fifo 'a/b'.\n");
}

TEST_F(Extraction, FailureHiddenByTheErrorControlFile)
{
    write_file("ec", "OPEN missing/*\n");
    ASSERT_EQ(read_error_control_file("ec"), 0);
    opt_no_dirs_extract = 1;
    EXPECT_FALSE(extract("missing/f", XFT_FIFO));
    EXPECT_EQ(err, "prog: Directories not created.\n");
    EXPECT_EQ(problem_counters.open, 0);
}

// ---- links -----------------------------------------------------------------

TEST_F(Extraction, HardLinkAlreadyTheSameFile)
{
    write_file("t", "x");
    ASSERT_EQ(link("t", "h"), 0);
    write_file("other", "y");
    fs_place place, source, elsewhere;
    ASSERT_EQ(member_place("h", false, &place), place_found::yes);
    ASSERT_EQ(link_source_place("t", "h", &source), place_found::yes);
    ASSERT_EQ(link_source_place("other", "h", &elsewhere), place_found::yes);
    testing::internal::CaptureStderr();
    // A link already made is no problem.
    EXPECT_TRUE(already_linked(&place, &source));
    EXPECT_FALSE(already_linked(&place, &elsewhere));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(problem_counters.same_file, 0);
    EXPECT_EQ(skipped, 0);  // the looks leave the member's data alone
    release_place(&place);
    release_place(&source);
    release_place(&elsewhere);
}

TEST_F(Extraction, HardLinkToAMissingTarget)
{
    EXPECT_FALSE(extract("h", XFT_HARDLINK, "nothing"));
    EXPECT_EQ(err, "prog: No such file or directory. Cannot link 'h' to 'nothing'.\n");
}

TEST_F(Extraction, LinkCopies)
{
    opt_copylinks = 1;
    write_file("sub/data", "payload");
    harness::make_dir("sub/dir");
    EXPECT_TRUE(extract("hcopy", XFT_HARDLINK, "sub/data")) << err;
    EXPECT_TRUE(extract("sub/scopy", XFT_SYMLINK, "data")) << err;  // from the link's directory
    EXPECT_EQ(read_file("hcopy"), "payload");
    EXPECT_TRUE(S_ISREG(status("sub/scopy").st_mode));
    EXPECT_EQ(read_file("sub/scopy"), "payload");

    EXPECT_FALSE(extract("sub/dcopy", XFT_SYMLINK, "dir"));
    EXPECT_EQ(err, "prog: Not a file. Cannot copy from 'sub/dir'.\n"
                   "prog: Invalid argument. Cannot create link copy 'sub/dcopy' from 'dir'.\n");
    EXPECT_FALSE(exists("sub/dcopy"));

    EXPECT_FALSE(extract("mcopy", XFT_HARDLINK, "absent"));
    EXPECT_EQ(err, "prog: No such file or directory. Cannot stat 'absent'.\n"
                   "prog: No such file or directory. Cannot create link copy 'mcopy' from 'absent'.\n");
    EXPECT_EQ(problem_counters.stat, 1);

    // A copy onto the file itself would empty it: refused and counted.
    EXPECT_FALSE(extract("hcopy", XFT_HARDLINK, "hcopy"));
    EXPECT_EQ(err, "prog: 'hcopy' from/to identical, skipping ...\n");
    EXPECT_EQ(problem_counters.same_file, 1);
    EXPECT_EQ(read_file("hcopy"), "payload");
}

// A copy cut short (here by the file size limit) leaves nothing behind on
// either road: no file under the member's name, none under a name of its own.
TEST_F(Extraction, LinkCopyCutShortLeavesNothing)
{
    opt_copylinks = 1;
    write_file("data", std::string(8192, 'x'));
    for (bool named : FILE_ROADS) {
        SCOPED_TRACE(road_name(named));
        extract_force_named_files(named);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The limit is for the copy: the message goes where no limit holds
            // (standard error may be a log file already past it).
            if (freopen("/dev/null", "w", stderr) == nullptr)
                _exit(2);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &small);
            member m("copy", XFT_HARDLINK, "data");
            _exit(run_member(&m.info) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"data"});
    }
}

// A directory the run may not write into: the file cannot be made, and the
// object already at the name has nothing to do with it (no removal is tried).
TEST_F(Extraction, UnwritableDirectoryTriesNoRemoval)
{
    harness::make_dir("ro");
    write_file("ro/f", "old");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod("ro", 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        dup2(out[1], 2);
        member m("ro/f", XFT_REGULAR);
        _exit(run_member(&m.info) ? 0 : 1);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 100) << "cannot become another user";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "prog: Permission denied. Cannot create 'ro/f'.\n");
    EXPECT_EQ(read_file("ro/f"), "old");
}

TEST_F(Extraction, LinkCopyNeverReadsFromOutside)
{
    opt_copylinks = 1;
    std::string secret = outside / "secret";
    harness::make_symlink(outside.path, "out");
    EXPECT_FALSE(extract("c1", XFT_SYMLINK, secret.c_str()));
    EXPECT_NE(err.find("copies '" + secret + "' from outside"), std::string::npos) << err;
    EXPECT_FALSE(extract("c2", XFT_SYMLINK, "out/secret"));
    EXPECT_FALSE(exists("c1"));
    EXPECT_FALSE(exists("c2"));
    EXPECT_EQ(problem_counters.security_path, 2);

    opt_absolute_names = 1;  // the user's own choice
    EXPECT_TRUE(extract("c3", XFT_SYMLINK, secret.c_str())) << err;
    EXPECT_EQ(read_file("c3"), "keep\n");
}

TEST_F(Extraction, LinkKindsNotImplemented)
{
    opt_hardlinks = 1;
    write_file("t", "x");
    EXPECT_FALSE(extract("h", XFT_HARDLINK, "t"));
    EXPECT_EQ(err, "prog: Option -hardlinks not yet implemented.\nprog: Cannot link 'h' to 't'.\n");
    opt_hardlinks = 0;
    opt_symlinks = 1;
    EXPECT_FALSE(extract("s", XFT_SYMLINK, "t"));
    EXPECT_EQ(err, "prog: Option -symlinks not yet implemented.\n"
                   "prog: Cannot create symbolic link 's' to 't'.\n");
    EXPECT_EQ(problem_counters.open, 0);
}

// ---- metadata only and standard output --------------------------------------

TEST_F(Extraction, MetadataOnlyCreatesNothing)
{
    opt_metadata_only = 1;
    for (uint32_t t : {XFT_DIRECTORY, XFT_HARDLINK, XFT_SYMLINK, XFT_FIFO, XFT_REGULAR})
        EXPECT_TRUE(extract("obj", t, "target")) << t;
    EXPECT_FALSE(exists("obj"));
    EXPECT_EQ(skipped, 1);  // the regular member's data
}

TEST_F(Extraction, ToStandardOutput)
{
    opt_to_stdout = 1;
    write_file("t", "x");
    EXPECT_TRUE(extract("f", XFT_REGULAR));
    EXPECT_EQ(written_to, stdout);
    EXPECT_TRUE(extract("h", XFT_HARDLINK, "t"));
    EXPECT_FALSE(exists("f"));
    EXPECT_FALSE(exists("h"));
}

// ---- safety ----------------------------------------------------------------

// Both ways of resolving names beneath the directory: the kernel's own, and
// the walk component by component of kernels without it.
const bool WALKS[] = {false, true};
const char *walk_name(bool walk) { return walk ? "component walk" : "kernel resolution"; }

TEST_F(Extraction, NothingWrittenBeyondALinkLeadingOutside)
{
    for (bool walk : WALKS) {
        SCOPED_TRACE(walk_name(walk));
        beneath_force_walk(walk);
        problem_counters = {};
        // A link an earlier member planted, then members under it.
        ASSERT_TRUE(extract("evil", XFT_SYMLINK, outside.path.c_str())) << err;
        write_file("t", "x");
        struct row {
            const char *name;
            uint32_t xftype;
            const char *lname;
        } rows[] = {{"evil/secret", XFT_REGULAR, nullptr}, {"evil/d", XFT_DIRECTORY, nullptr},
                    {"evil/h", XFT_HARDLINK, "t"},         {"evil/s", XFT_SYMLINK, "t"},
                    {"evil/f", XFT_FIFO, nullptr},         {"evil/x/y/z", XFT_REGULAR, nullptr}};
        for (const row &r : rows) {
            EXPECT_FALSE(extract(r.name, r.xftype, r.lname)) << r.name;
            EXPECT_EQ(err, std::string("prog: '") + r.name +
                               "' lies beyond a symbolic link that leads outside, skipping ...\n");
        }
        EXPECT_EQ(problem_counters.security_path, 6);
        EXPECT_FALSE(exists(outside / "d"));
        EXPECT_FALSE(exists(outside / "x"));

        // The same with a link that was on disk before (a second archive over
        // the first), and one that leads nowhere.
        harness::make_symlink("../../..", "up");
        harness::make_symlink("no/such/place", "dangling");
        EXPECT_FALSE(extract("up/f", XFT_REGULAR));
        EXPECT_FALSE(extract("dangling/f", XFT_REGULAR));
        EXPECT_FALSE(exists("no"));
        for (const char *name : {"evil", "t", "up", "dangling"})
            ASSERT_EQ(unlink(name), 0) << name;
    }
}

TEST_F(Extraction, LinksLeadingInsideAreFollowed)
{
    for (bool walk : WALKS) {
        SCOPED_TRACE(walk_name(walk));
        beneath_force_walk(walk);
        harness::make_dir("real/deeper");
        ASSERT_TRUE(extract("in", XFT_SYMLINK, "real")) << err;
        ASSERT_TRUE(extract("loop", XFT_SYMLINK, "in/../real/deeper")) << err;
        EXPECT_TRUE(extract("in/f", XFT_REGULAR)) << err;
        EXPECT_TRUE(extract("loop/g", XFT_REGULAR)) << err;
        EXPECT_EQ(read_file("real/f"), fake_data);
        EXPECT_EQ(read_file("real/deeper/g"), fake_data);
        for (const char *name : {"real", "in", "loop"})
            harness::remove_tree(name);
    }
}

TEST_F(Extraction, DirectoryReplacedByALinkIsLookedAtAgain)
{
    opt_no_remove_prompt = 1;
    opt_recursive_unlink = 1;
    ASSERT_TRUE(extract("d/a", XFT_REGULAR)) << err;  // d found sound
    fs_place place;
    ASSERT_EQ(member_place("d", false, &place), place_found::yes);
    ASSERT_TRUE(remove_before_extract(&place, "d", false));
    release_place(&place);
    ASSERT_TRUE(extract("d", XFT_SYMLINK, outside.path.c_str())) << err;
    EXPECT_FALSE(extract("d/secret", XFT_REGULAR));
    EXPECT_EQ(read_file(outside / "secret"), "keep\n");
}

TEST_F(Extraction, LinkInTheWayOfAParentIsNotReplacedSilently)
{
    // A link leading nowhere is refused, not removed to make room.
    harness::make_symlink(outside / "newdir", "p");
    EXPECT_FALSE(extract("p/f", XFT_REGULAR));
    EXPECT_FALSE(exists(outside / "newdir"));
}

TEST_F(Extraction, DotDotAndAbsoluteNames)
{
    std::string abs = outside / "abs";
    EXPECT_FALSE(extract("../escape", XFT_REGULAR));
    EXPECT_EQ(err, "prog: '../escape' contains '..', skipping ...\n");
    EXPECT_FALSE(extract("a/../../escape", XFT_DIRECTORY));
    EXPECT_FALSE(extract(abs.c_str(), XFT_REGULAR));
    EXPECT_EQ(err, "prog: '" + abs + "' is an absolute name, skipping ...\n");
    EXPECT_EQ(problem_counters.security_path, 3);
    EXPECT_FALSE(exists(outside / "abs"));

    opt_allow_dotdot = 1;  // the user's own choice
    harness::make_dir("sub");
    EXPECT_TRUE(extract("sub/../inside", XFT_REGULAR)) << err;
    EXPECT_TRUE(exists("inside"));
    opt_absolute_names = 1;
    EXPECT_TRUE(extract(abs.c_str(), XFT_REGULAR)) << err;
    EXPECT_TRUE(exists(abs));
}

TEST_F(Extraction, HardLinkTargetsOutsideRefused)
{
    harness::make_symlink(outside.path, "out");
    std::string abs = outside / "secret";
    std::string abs_message = "prog: 'h' links to the absolute name '" + abs + "', skipping ...\n";
    struct row {
        const char *target;
        const char *message;
    } rows[] = {
        {"../secret", "prog: 'h' links to '../secret' that contains '..', skipping ...\n"},
        {abs.c_str(), abs_message.c_str()},
        {"out/secret",
         "prog: 'h' links to 'out/secret' beyond a symbolic link that leads outside, skipping ...\n"},
    };
    for (const row &r : rows) {
        EXPECT_FALSE(extract("h", XFT_HARDLINK, r.target)) << r.target;
        EXPECT_EQ(err, r.message);
        EXPECT_FALSE(exists("h"));
    }
    // Counted with the refused link names, not the member names.
    EXPECT_EQ(problem_counters.security_link, 3);
    EXPECT_EQ(problem_counters.security_path, 0);
    EXPECT_EQ(status(outside / "secret").st_nlink, 1u);
}

// Where a member's name leads: its place, or a refusal reported once.
place_found place_of(const char *name, std::string *report)
{
    fs_place place;
    testing::internal::CaptureStderr();
    place_found found = member_place(name, false, &place);
    *report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(place.dir == -1, found != place_found::yes) << name;
    release_place(&place);
    return found;
}

TEST_F(Extraction, RefusalReportedOncePerMember)
{
    harness::make_symlink(outside.path, "evil");
    EXPECT_EQ(place_of("evil/y", &err), place_found::refused);
    EXPECT_EQ(err, "prog: 'evil/y' lies beyond a symbolic link that leads outside, skipping ...\n");
    EXPECT_EQ(problem_counters.security_path, 1);
    EXPECT_EQ(place_of("missing/y", &err), place_found::missing);
    EXPECT_EQ(err, "");

    // A link planted between the look and the creation: the creation meets
    // it, refuses once, and writes nothing outside.
    member m("a/b/f", XFT_REGULAR);
    fs_place place;
    ASSERT_EQ(member_place("a/b/f", false, &place), place_found::missing);
    harness::make_symlink(outside.path, "a");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(extract_regular_file(&m.info, &place));
    err = testing::internal::GetCapturedStderr();
    release_place(&place);
    EXPECT_EQ(err, "prog: 'a/b/f' lies beyond a symbolic link that leads outside, skipping ...\n");
    EXPECT_EQ(problem_counters.security_path, 2);
    EXPECT_EQ(problem_counters.open, 0);
    EXPECT_FALSE(exists(outside / "b"));
}

TEST_F(Extraction, ChangeOfDirectoryTakesANewRoot)
{
    harness::make_dir("top/inner");
    harness::make_symlink("..", "top/inner/up");  // inside top, outside inner
    EXPECT_EQ(place_of("top/inner/up/f", &err), place_found::yes);
    ASSERT_TRUE(dochdir("top/inner", false));
    EXPECT_EQ(place_of("up/f", &err), place_found::refused);
}

// ---- path helpers ----------------------------------------------------------

TEST(ExtractPaths, DotDotComponents)
{
    struct row {
        const char *path;
        bool dotdot;
    } rows[] = {{"..", true},       {"../a", true}, {"a/..", true},   {"a/../b", true}, {"a//../b", true},
                {"", false},        {"...", false}, {"..a/b", false}, {"a/..b", false}, {"a/b..", false},
                {"./a/./b", false}, {"/..", true},  {"a/../", true}};
    for (const row &r : rows)
        EXPECT_EQ(has_dotdot_component(r.path), r.dotdot) << r.path;
}

TEST(ExtractPaths, LeadingSlashes)
{
    assign_program_name("prog");
    warned_leading_slash = false;
    char name[] = "//abs/name", lname[] = "/abs/target", sname[] = "/s", starget[] = "/t";
    file_info hard = {}, sym = {}, rel = {};
    hard.f_name = name, hard.f_lname = lname, hard.f_filetype = FTYPE_FILE;
    sym.f_name = sname, sym.f_lname = starget, sym.f_filetype = FTYPE_SYMLINK;
    testing::internal::CaptureStderr();
    strip_leading_slash(&hard);
    strip_leading_slash(&sym);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: WARNING: skipping leading '/' on filenames.\n");
    EXPECT_STREQ(hard.f_name, "abs/name");
    EXPECT_STREQ(hard.f_lname, "abs/target");
    EXPECT_STREQ(sym.f_name, "s");
    EXPECT_STREQ(sym.f_lname, "/t");  // a symbolic link keeps an absolute target
    strip_leading_slash(&rel);        // no names at all
}

}  // namespace
