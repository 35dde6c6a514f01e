// Archiving one file and the directory walk, called through their own
// interfaces: renames at the prompt, members left out without a trace, hard
// links, access times, the -F levels, the filters, the open-directory budget.
#include "engine/ops/object.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "engine/fs/vesk_unix.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/subst.h"
#include "engine/state/runstate.h"
#include "tests/unit/readdir_fault.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// The files live in a temporary working directory; the run state these tests
// turn beyond the options is put back afterwards.
class Archiving : public testing::Test {
  protected:
    env e;
    harness::temp_dir work;
    std::string archive = e.path;
    std::string old_cwd;
    std::string answers_path = work / ".answers";
    std::string shown;  // what the last create put on the verbose stream
    micro_time newer = newer_time;
    FILE *verbose_out = verbose_stream;

    void SetUp() override
    {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clear_link_table();
        reset_open_dir_budget();
    }
    void TearDown() override
    {
        done_answering();
        verbose_stream = verbose_out;
        newer_time = newer;
        reset_substitutions();
        clear_link_table();
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // The answers typed at the prompts, one per line.
    void answer(const std::string &lines)
    {
        harness::write_file(answers_path, lines);
        opt_tty_file = fopen(answers_path.c_str(), "r");
        opt_interactive = 1;
    }
    void done_answering()
    {
        if (opt_tty_file != nullptr)
            fclose(opt_tty_file);
        opt_tty_file = nullptr;
        opt_interactive = 0;
    }
    // The names archived as file arguments, then the members read back.
    std::vector<read_member> create(header_type type, const std::vector<std::string> &names)
    {
        open_output(archive, type);  // the verbose stream is standard output now
        testing::internal::CaptureStdout();
        for (const std::string &n : names) {
            first_device = NO_DEVICE;
            archive_argument(n.c_str(), false);
        }
        fflush(verbose_stream);
        shown = testing::internal::GetCapturedStdout();
        close_output();
        return read_back(archive);
    }
};

}  // namespace

// A name typed at the prompt is the member's: in its header, in its long-name
// member or extended header, and for the later names of a hard-linked file.
TEST_F(Archiving, RenameAtThePromptRebuildsTheHeader)
{
    const std::string long_name = std::string(70, 'l') + "/" + std::string(80, 'm');
    for (header_type type : {HT_USTAR, HT_GNU, HT_PAX, HT_ODC}) {
        SCOPED_TRACE(type);
        clear_link_table();
        harness::write_file("a", "data of a");
        harness::write_file("b", "data of b");
        harness::write_file("h", "linked");
        ::unlink("h2");
        ASSERT_EQ(link("h", "h2"), 0);
        answer("c\n" + long_name +
               "\n"          // a
               "n\n"         // b: skipped
               "c\nfirst\n"  // h
               "y\n");       // h2: kept, links to the new name of h
        std::vector<read_member> got = create(type, {"a", "b", "h", "h2"});
        ASSERT_EQ(names_of(got), (std::vector<std::string>{long_name, "first", "h2"}));
        EXPECT_EQ(got[0].data, "data of a");
        EXPECT_EQ(got[1].data, "linked");
        if (type != HT_ODC) {
            EXPECT_EQ(got[2].info.f_xftype, XFT_HARDLINK);
            EXPECT_EQ(got[2].lname, "first");
        }
        EXPECT_NE(shown.find("Skipping ...\n"), std::string::npos);
        done_answering();
    }
}

// A directory whose header follows its contents keeps the name it was given
// (by a rename or a substitution) while its entries are renamed too.
TEST_F(Archiving, DirectoryNamedAnewKeepsItsNameThroughTheWalk)
{
    const std::string dir_name = std::string(120, 'D');
    harness::write_file("d/x", "x");
    opt_dir_headers_last = 1;
    answer("c\n" + dir_name + "\nc\nentry\n");
    std::vector<read_member> got = create(HT_PAX, {"d"});
    EXPECT_EQ(names_of(got), (std::vector<std::string>{"entry", dir_name + "/"}));

    done_answering();
    add_subst_pattern((",^d$," + dir_name + ",").c_str(), &opt_subst);
    add_subst_pattern(",^d/x$,other,", &opt_subst);
    got = create(HT_GNU, {"d"});
    EXPECT_EQ(names_of(got), (std::vector<std::string>{"other", dir_name + "/"}));
    EXPECT_EQ(got[0].data, "x");
}

TEST_F(Archiving, SubstitutionToNothingSkipsTheFile)
{
    harness::write_file("gone", "g");
    harness::write_file("kept", "k");
    add_subst_pattern(",^gone$,,", &opt_subst);
    opt_verbose = 1;
    std::vector<read_member> got = create(HT_USTAR, {"gone", "kept"});
    EXPECT_EQ(names_of(got), (std::vector<std::string>{"kept"}));
    EXPECT_NE(shown.find("'gone' substitutes to null string, skipping ...\n"), std::string::npos);
}

// The header is built in place in the output record; a member left out
// after that leaves nothing behind, and the next member takes the place.
TEST_F(Archiving, MemberLeftOutLeavesNothingInTheRecord)
{
    harness::write_file("good", "good data");
    harness::write_file("big", std::string(100, 'b'));
    harness::write_file("old", "o");
    harness::set_mtime("old", -100);
    harness::make_fifo("fifo");
    std::string unsplit(120, 'u');
    harness::write_file(unsplit, "u");
    struct reason {
        const char *what;
        header_type type;
        std::string name;
        std::string answers;
    } reasons[] = {
        {"name too long for the format", HT_USTAR, unsplit, ""},
        {"bigger than the largest size", HT_USTAR, "big", ""},
        {"declined at the prompt", HT_USTAR, "good", "n\ny\n"},
        {"a time the format cannot hold", HT_USTAR, "old", ""},
        {"a type the format cannot hold", HT_TAR, "fifo", ""},
        {"declined in cpio", HT_ASC, "good", "n\ny\n"},
    };
    opt_max_file_size = 50;
    for (const reason &r : reasons) {
        SCOPED_TRACE(r.what);
        problem_counters = {};
        if (!r.answers.empty())
            answer(r.answers);
        testing::internal::CaptureStderr();
        std::vector<read_member> got = create(r.type, {r.name, "good"});
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(names_of(got), (std::vector<std::string>{"good"}));
        EXPECT_EQ(got[0].data, "good data");
        std::string bytes = harness::read_file(archive);
        if (!(layout_flags() & LF_NAMES_AFTER_HEADER)) {
            EXPECT_EQ(bytes.compare(0, 5, "good\0", 5), 0);
        }
        done_answering();
    }
}

// With the null archive no file is read, and the hard links still become
// hard-link members: the position moves by the blocks of every member.
TEST_F(Archiving, NullArchiveKeepsHardLinksAndPositions)
{
    harness::write_file("plain", std::string(1000, 'p'));
    harness::write_file("h", "linked");
    ASSERT_EQ(link("h", "h2"), 0);
    opt_nullout = 1;
    open_output(archive, HT_USTAR);
    for (const char *n : {"plain", "h", "h2"})
        archive_argument(n, false);
    EXPECT_EQ(tblocks(), 3 + 2 + 1);
    testing::internal::CaptureStderr();
    report_missing_links();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    close_output();
    EXPECT_FALSE(any_problems());
}

// The access time goes back with its nanoseconds; a modification made after
// the lookup is not undone.
TEST_F(Archiving, AccessTimePutBackModificationTimeLeftAlone)
{
    harness::write_file("f", std::string(3000, 'f'));
    struct timespec times[2] = {{1000000000, 111111111}, {1500000000, 222222222}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
    file_info info = {};
    ASSERT_TRUE(stat_to_info("f", &info));
    struct timespec later[2] = {{0, UTIME_OMIT}, {1600000000, 333333333}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", later, 0), 0);
    opt_atime_preserve = 1;
    open_output(archive, HT_PAX);
    archive_object("f", 1, &info);
    close_output();
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 111111111);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 333333333);
    EXPECT_EQ(read_back(archive)[0].data, std::string(3000, 'f'));
}

TEST_F(Archiving, ExclusionLevels)
{
    for (const char *d : {"SCCS", "RCS", "OBJ", "core", "plain"})
        harness::make_dir(d);
    for (const char *f : {"x.o", "core2/core", "a.out", "errs", "ab", "name"})
        harness::write_file(f, "");
    // Results at levels 1 to 5: true keeps the file.
    struct row {
        const char *name;
        bool keep[5];
    } rows[] = {
        {"SCCS", {false, false, true, true, false}},        {"RCS", {false, false, true, true, false}},
        {"OBJ", {true, false, false, false, false}},        {"core", {true, true, true, true, true}},
        {"plain", {true, true, true, true, true}},          {"x.o", {true, false, false, false, false}},
        {"core2/core", {true, false, false, false, false}}, {"a.out", {true, false, false, false, false}},
        {"errs", {true, false, false, false, false}},       {"ab", {true, true, true, true, true}},
        {"name", {true, true, true, true, true}},
    };
    for (const row &r : rows) {
        for (int level = 1; level <= 5; level++) {
            opt_sccs_skip_level = level;
            file_info info = {};
            ASSERT_TRUE(stat_to_info(r.name, &info));
            EXPECT_EQ(excluded_by_F(r.name, (uint32_t)strlen(r.name), &info), r.keep[level - 1])
                << r.name << " at level " << level;
        }
    }
    opt_sccs_skip_level = 0;
    file_info info = {};
    ASSERT_TRUE(stat_to_info("x.o", &info));
    EXPECT_TRUE(excluded_by_F("x.o", 3, &info));

    // A directory with a ".mirror" file: at level 3 its header and that file
    // alone, at level 4 nothing of it.
    harness::write_file("m/.mirror", "mirror");
    harness::write_file("m/other", "other");
    harness::write_file("keep", "k");
    opt_sccs_skip_level = 3;
    EXPECT_EQ(names_of(create(HT_USTAR, {"m", "keep"})),
              (std::vector<std::string>{"m/", "m/.mirror", "keep"}));
    opt_dir_headers_last = 1;
    EXPECT_EQ(names_of(create(HT_USTAR, {"m"})), (std::vector<std::string>{"m/.mirror", "m/"}));
    opt_dir_headers_last = 0;
    opt_sccs_skip_level = 4;
    EXPECT_EQ(names_of(create(HT_USTAR, {"m", "keep"})), (std::vector<std::string>{"keep"}));
    // A walk at level 1 leaves out SCCS with its contents and keeps core.
    harness::write_file("tree/SCCS/s.file", "s");
    harness::write_file("tree/core", "c");
    opt_sccs_skip_level = 1;
    EXPECT_EQ(names_of(create(HT_USTAR, {"tree"})), (std::vector<std::string>{"tree/", "tree/core"}));
}

TEST_F(Archiving, FiltersDecideInTheirOrder)
{
    harness::write_file("f", "0123456789");
    harness::set_mtime("f", 1000000);
    harness::make_fifo("fifo");
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct row {
        const char *what;
        header_type type;
        const char *name;
        void (*set)(int64_t now);
        bool result;
        uint32_t xftype;  // after the test
        std::string err;
        int not_dumped;
    } rows[] = {
        {"no filter", HT_USTAR, "f", [](int64_t) {}, true, XFT_REGULAR, "", 0},
        {"larger than the limit", HT_USTAR, "f", [](int64_t) { opt_max_file_size = 9; }, false, XFT_REGULAR,
         "", 0},
        {"not newer", HT_USTAR, "f",
         [](int64_t) {
             newer_time = {1000000, 0};
         },
         false, XFT_REGULAR, "", 0},
        {"newer", HT_USTAR, "f",
         [](int64_t) {
             newer_time = {999999, 0};
         },
         true, XFT_REGULAR, "", 0},
        {"dump: data changed", HT_EXUSTAR, "f",
         [](int64_t) {
             opt_dump_level = 1;
             newer_time = {999999, 0};
         },
         true, XFT_REGULAR, "", 0},
        {"dump: only attributes changed", HT_EXUSTAR, "f",
         [](int64_t) {
             opt_dump_level = 1;
             newer_time = {1000000, 0};
         },
         true, XFT_META, "", 0},
        {"dump: unchanged", HT_EXUSTAR, "f",
         [](int64_t now) {
             opt_dump_level = 1;
             newer_time = {now + 1000, 0};
         },
         false, XFT_REGULAR, "", 0},
        {"old tar rules on a special file", HT_USTAR, "fifo", [](int64_t) { opt_old_tar = 1; }, false,
         XFT_FIFO, "'fifo' is not a file. Not dumped.\n", 1},
        {"metadata only", HT_XUSTAR, "f", [](int64_t) { opt_metadata_only = 1; }, true, XFT_META, "", 0},
        {"metadata only, no meta type", HT_USTAR, "f", [](int64_t) { opt_metadata_only = 1; }, false,
         XFT_META, "'f' unsupported file type 'meta'. Not dumped.\n", 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        use_format(r.type);
        opt_max_file_size = 0;
        newer_time = {0, 0};
        opt_dump_level = -1;
        opt_old_tar = opt_metadata_only = 0;
        problem_counters = {};
        r.set(now.tv_sec);
        file_info info = {};
        ASSERT_TRUE(stat_to_info(r.name, &info));
        testing::internal::CaptureStderr();
        EXPECT_EQ(should_archive(r.name, &info), r.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty() ? "" : err.substr(err.find(": ") + 2), r.err);
        EXPECT_EQ(info.f_xftype, r.xftype);
        EXPECT_EQ(problem_counters.not_dumped, r.not_dumped);
    }

    // The archive itself: said, never counted.
    use_format(HT_USTAR);
    opt_dump_level = -1;
    file_info info = {};
    ASSERT_TRUE(stat_to_info("f", &info));
    archive_identity = {info.f_dev, info.f_ino, 1};
    problem_counters = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(should_archive("f", &info));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": 'f' is the archive. Not dumped.\n"), std::string::npos) << err;
    EXPECT_FALSE(any_problems());
    archive_identity = {};
}

// An entry whose path would pass the host's bound (4095 bytes) is reported
// with its two parts and left out; the walk goes on with the next entry.
TEST_F(Archiving, EntryPathLongerThanTheNameBuffer)
{
    std::string dir;
    for (char c : std::string("abcdefghijklmno"))
        dir += std::string(250, c) + "/";
    dir += std::string(208, 'p');                                    // 15 * 251 + 208 = 3973 characters
    harness::write_file(dir + "/" + std::string(122, 'x'), "over");  // 3973 + 1 + 122 = 4096
    harness::write_file(dir + "/" + std::string(121, 'y'), "fits");  // 4095
    testing::internal::CaptureStderr();
    std::vector<read_member> got = create(HT_PAX, {dir});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": " + dir + "/" + std::string(122, 'x') + ": Name too long (4096 > 4095).\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, dir + "/" + std::string(121, 'y'));
    EXPECT_EQ(problem_counters.name_too_long, 1);
}

namespace {

// A chain of directories, each holding a file.
std::set<std::string> make_chain(const std::string &top, int depth)
{
    std::set<std::string> names;
    std::string path = top;
    for (int i = 0; i < depth; i++) {
        harness::write_file(path + "/f", std::to_string(i));
        names.insert(path + "/");
        names.insert(path + "/f");
        path += "/d";
    }
    return names;
}

}  // namespace

// With a small limit of open files, the entry-by-entry reading closes a
// directory while a subdirectory is walked and goes back to its place
// afterwards; every entry is archived. Run in a child, whose limit is its own.
TEST_F(Archiving, LowMemoryWalkStaysWithinTheOpenFileBudget)
{
    std::set<std::string> want = make_chain("c", 40);
    for (int low : {1, 0}) {
        SCOPED_TRACE(low ? "entry by entry" : "whole directories");
        pid_t pid = fork();
        if (pid == 0) {
            // The budget leaves ten descriptors to everything else.
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
            verbose_stream = stderr;
            struct rlimit limit = {24, 24};
            setrlimit(RLIMIT_NOFILE, &limit);
            reset_open_dir_budget();
            opt_lowmem = low;
            open_output(archive, HT_PAX);
            archive_argument("c", false);
            close_output();
            _exit(any_problems() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::vector<std::string> names = names_of(read_back(archive));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
    }
}

// A directory that cannot be read to its end is said and counted, whether it
// is read whole (then it is left out) or entry by entry (the walk ends there).
TEST_F(Archiving, DirectoryReadFailingPartWay)
{
    for (const char *name : {"a", "b", "c", "d", "e"})
        harness::write_file(std::string("t/") + name, name);
    struct road {
        int low;
        const char *message;
    } roads[] = {{0, "Input/output error. Cannot open 't'.\n"},
                 {1, "Input/output error. Cannot read 't'.\n"}};
    for (const road &r : roads) {
        SCOPED_TRACE(r.low ? "entry by entry" : "whole directories");
        opt_lowmem = r.low;
        problem_counters = {};
        readdir_fault::entries_left = 4;
        testing::internal::CaptureStderr();
        std::vector<read_member> got = create(HT_USTAR, {"t"});
        std::string err = testing::internal::GetCapturedStderr();
        readdir_fault::entries_left = -1;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
        EXPECT_EQ(problem_counters.open, 1);
        EXPECT_LT(got.size(), 6u);
    }
}

// A file swapped for a symbolic link between its lookup and its opening is
// not read through the link: the member would carry another file's data
// under this name. A file argument looked up through a link is read
// through it.
TEST_F(Archiving, FileSwappedForALinkIsNotReadThroughIt)
{
    harness::write_file("secret", "not for the archive\n");
    harness::write_file("f", "plain\n");
    problem_counters = {};
    open_output(archive, HT_USTAR);
    file_info info = {};
    ASSERT_TRUE(stat_to_info("f", &info));
    ASSERT_EQ(unlink("f"), 0);
    harness::make_symlink("secret", "f");
    testing::internal::CaptureStderr();
    archive_object("f", 1, &info);
    std::string err = testing::internal::GetCapturedStderr();
    close_output();
    EXPECT_NE(err.find("Cannot open 'f'.\n"), std::string::npos) << err;
    EXPECT_EQ(problem_counters.open, 1);
    for (const read_member &m : read_back(archive))
        EXPECT_NE(m.data.compare(0, 3, "not"), 0) << m.name;  // the first bytes of the other file

    std::vector<read_member> got;
    open_output(archive, HT_USTAR);
    archive_argument("f", true);
    close_output();
    got = read_back(archive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "not for the archive\n");
}
