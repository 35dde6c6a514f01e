// Creation through the command lines: what is left out and why, the exit
// statuses, "-C" among the file arguments, an interrupt while creating,
// substitutions and access times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/harness.h"

using namespace harness;

namespace {

// Member names as tar lists them, one per line.
std::string members(const std::string &archive)
{
    run_options o;
    return run(find_peer("tar"), {"-tf", archive}, o).out;
}

std::set<std::string> lines_of(const std::string &text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.insert(l);
    return lines;
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const std::string summary_head = "welmot: The following problems occurred during archive processing:";

// A UNIX-domain socket at path.
void make_socket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof addr), 0);
    close(fd);
}

}  // namespace

TEST(CreateStatus, CleanRunIsZeroAndSingleFileProblemsAre254)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "a", "a\n");
    run_result r = run_program("welmot", {"-c", "-f", "x.tar", "a"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "welmot: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n");

    r = run_program("welmot", {"-c", "-f", "y.tar", "missing", "a"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "welmot: No such file or directory. Cannot stat 'missing'.\n"
                     "welmot: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n" +
                         summary_head +
                         "\n"
                         "welmot: Cannot: stat 1, open 0, read/write 0. Size changed 0.\n"
                         "welmot: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
                         "welmot: Processed all possible files, despite earlier errors.\n");
    EXPECT_EQ(members(dir / "y.tar"), "a\n");
}

// Each case: a tree, a command line, what is said about the files left out,
// the status and what the archive holds.
TEST(CreateRefusals, EachReasonWithItsMessage)
{
    REQUIRE_PEER("tar");
    struct refusal {
        const char *what;
        std::vector<std::string> args;
        std::string message;  // a line of standard error; empty: none but the statistics
        int status;
        std::string listing;
    } cases[] = {
        {"the archive itself",
         {"-c", "-f", "t/sub/a.tar", "t/sub"},
         "welmot: 't/sub/a.tar' is the archive. Not dumped.",
         0,
         "t/sub/\nt/sub/in\n"},
        {"a socket",
         {"-c", "-f", "a.tar", "t/sock", "t/file"},
         "welmot: 't/sock' unsupported file type 'socket'. Not dumped.",
         254,
         "t/file\n"},
        {"a FIFO in the old format",
         {"-c", "-o", "-f", "a.tar", "t/fifo", "t/file"},
         "welmot: 't/fifo' unsupported file type 'fifo'. Not dumped.",
         254,
         "t/file\n"},
        {"too big for ustar",
         {"-c", "-H", "ustar", "-f", "a.tar", "huge", "t/file"},
         "welmot: 'huge' file too big for current mode. Not dumped.",
         254,
         "t/file\n"},
        {"too big for the old format",
         {"-c", "-o", "-f", "a.tar", "huge", "t/file"},
         "welmot: 'huge' file too big for current mode. Not dumped.",
         254,
         "t/file\n"},
        {"excluded, big or not",
         {"-c", "-H", "ustar", "-f", "a.tar", "--exclude=huge", "--exclude=*.o", "--exclude=t/sock", "huge",
          "t"},
         "",
         0,
         "t/\nt/file\nt/fifo\nt/sub/\nt/sub/in\n"},
        {"no recursion", {"-c", "-f", "a.tar", "--no-recursion", "t", "t/sub/in"}, "", 0, "t/\nt/sub/in\n"},
        {"fits the tape exactly", {"-c", "-f", "a.tar", "-L", "50", "-F", "true", "fit"}, "", 0, "fit\n"},
        {"one byte over the tape",
         {"-c", "-f", "a.tar", "-L", "50", "-F", "true", "over"},
         "welmot: 'over' does not fit on tape. Not dumped.",
         254,
         ""},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "t/file", "f\n");
        write_file(dir / "t/x.o", "o\n");
        write_file(dir / "t/sub/in", "in\n");
        make_fifo(dir / "t/fifo");
        make_socket(dir / "t/sock");
        write_file(dir / "fit", std::string(97 * 512, 'f'));
        write_file(dir / "over", std::string(97 * 512 + 1, 'o'));
        write_file(dir / "huge", "");
        ASSERT_EQ(truncate((dir / "huge").c_str(), 9LL << 30), 0);
        run_result r = run_program("welmot", c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty())
            EXPECT_TRUE(has_line(r.err, c.message)) << r.err;
        else
            EXPECT_EQ(r.err.find("Not dumped"), std::string::npos) << r.err;
        EXPECT_EQ(has_line(r.err, summary_head), c.status == 254) << r.err;
        size_t f = 0;
        while (c.args[f] != "-f")
            f++;
        std::string listing = members(dir / c.args[f + 1]);
        EXPECT_EQ(lines_of(listing), lines_of(c.listing)) << listing;
    }
}

// What a layout cannot hold (a name that cannot be split, a file too big for
// its size field) is refused; the first refusal of a run names the layouts
// that hold it, as the command line chooses them, once: for a cpio layout
// the cpio one whose size field holds the file (odc), else the tar ones. The
// old layout has its own limits, and pelkis cannot choose another layout.
TEST(CreateRefusals, RefusalsNameTheLayoutsThatHoldThem)
{
    struct row {
        const char *program;
        std::vector<std::string> args;
        std::string said;        // the hint, empty: none
        std::string names = "";  // standard input
    } rows[] = {
        {"welmot",
         {"-cf", "a.tar", "long", "huge"},
         "The ustar layout cannot hold such names and sizes; H=pax or H=exustar can."},
        {"ronth",
         {"-w", "-f", "a.tar", "long", "huge"},
         "The ustar layout cannot hold such names and sizes; -x pax or -x exustar can."},
        {"pelkis", {"cf", "a.tar", "long", "huge"}, ""},
        {"welmot", {"-c", "-o", "-f", "a.tar", "huge"}, ""},
        {"dusket",
         {"-o", "-O", "a.cpio"},
         "The bin layout cannot hold such sizes; -H odc can.",
         "mid\nhuge\n"},
        {"dusket",
         {"-o", "-H", "odc", "-O", "a.cpio"},
         "The odc layout cannot hold such sizes; -H pax or -H exustar can.",
         "huge\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.program + (" " + r.args[1]));
        temp_dir dir;
        std::string part(120, 'd');
        write_file(dir / ("long/" + part + "/" + part + "/f"), "f\n");
        write_file(dir / ("long/" + part + "/" + part + "/g"), "g\n");
        write_file(dir / "huge", "");
        ASSERT_EQ(truncate((dir / "huge").c_str(), 9LL << 30), 0);
        write_file(dir / "mid", "");
        ASSERT_EQ(truncate((dir / "mid").c_str(), 3LL << 30), 0);
        run_result x = run_program(r.program, r.args, {.cwd = dir.path, .stdin_data = r.names});
        EXPECT_EQ(x.status, 254) << x.err;
        EXPECT_EQ(sample::count_of(x.err, "layout cannot hold such"), r.said.empty() ? 0u : 1u) << x.err;
        if (!r.said.empty()) {
            EXPECT_TRUE(has_line(x.err, std::string(r.program) + ": " + r.said)) << x.err;
        }
    }
}

// The walk goes as deep as names may be long: 2,040 levels, the file's name
// 4,081 bytes, archived and read back whole.
TEST(CreateDeepTrees, TwoThousandLevelsAreWalked)
{
    temp_dir dir;
    std::string path;
    for (int i = 0; i < 2040; i++)
        path += "d/";
    path += "f";
    write_file(dir / path, "deep\n");
    run_result c = run_program("welmot", {"-c", "-H", "pax", "-f", "a.tar", "d"}, {.cwd = dir.path});
    ASSERT_EQ(c.status, 0) << c.err.substr(0, 500);
    make_dir(dir / "out");
    run_result x = run_program("welmot", {"-x", "-f", "../a.tar"}, {.cwd = dir / "out"});
    ASSERT_EQ(x.status, 0) << x.err.substr(0, 500);
    EXPECT_EQ(read_file(dir / ("out/" + path)), "deep\n");
}

TEST(CreateRefusals, NamesAndLinkTargetsLongerThanTheBuffers)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    // A target as long as the host allows (4095 bytes) is archived whole;
    // in ustar a longer one than its field is left out rather than cut.
    std::string target4095(4095, 'a');
    make_symlink(target4095, dir / "fits");
    make_symlink(std::string(101, 'b'), dir / "toolong");
    write_file(dir / "list", std::string(5000, 'n') + "\nfits\n");
    run_result r = run_program("welmot", {"-c", "-H", "pax", "-f", "a.tar", "-T", "list"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(has_line(r.err, "welmot: " + std::string(4096, 'n') + ": Name too long (4096 > 4095)."))
        << r.err;
    EXPECT_TRUE(has_line(r.err, "welmot: Missing links 0, Name too long 1, File too big 0, Not dumped 0."))
        << r.err;
    run_options o;
    run_result l = run(find_peer("tar"), {"-tvf", dir / "a.tar"}, o);
    EXPECT_NE(l.out.find("fits -> " + target4095 + "\n"), std::string::npos) << l.out;
    r = run_program("welmot", {"-c", "-H", "ustar", "-f", "u.tar", "toolong"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(has_line(r.err, "welmot: toolong: Symbolic link too long.")) << r.err;
    l = run(find_peer("tar"), {"-tvf", dir / "u.tar"}, o);
    EXPECT_EQ(l.out.find("toolong"), std::string::npos) << l.out;
}

TEST(CreateRefusals, OneFileSystemArchivesAMountPointWithoutItsContents)
{
    REQUIRE_PEER("tar");
    if (shell("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private mount namespace (needs root)";
    temp_dir dir;
    write_file(dir / "t/file", "f\n");
    make_dir(dir / "t/mnt");
    std::vector<std::string> args = {
        "-m",    "sh",
        "-c",    "mount -t tmpfs none t/mnt && echo in > t/mnt/inner && exec \"$@\"",
        "sh",    program_path("welmot"),
        "-c",    "-f",
        "a.tar", "-l",
        "t"};
    run_options o;
    o.cwd = dir.path;
    run_result r = run("/usr/bin/unshare", args, o);
    if (r.status != 0 && r.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no tmpfs mount here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(members(dir / "a.tar")), lines_of("t/\nt/mnt/\nt/file\n"));
}

// Following links, a directory reached again through a link to itself or to
// a directory above it is archived but not walked again: said once for each
// such link and counted, and the run ends. Without following, they are links.
TEST(CreateLinks, LinkBackToADirectoryAboveIsNotWalkedAgain)
{
    REQUIRE_PEER("tar");
    const std::set<std::string> followed = {"d/", "d/f", "d/s1/", "d/s2/", "d/x/", "d/x/up/"};
    struct row {
        const char *prog;
        std::vector<std::string> args;
        int status;
        std::set<std::string> members;
    } rows[] = {
        {"welmot", {"-chf", "a.tar", "d"}, 254, followed},
        {"pelkis", {"chf", "a.tar", "d"}, 254, followed},
        {"ronth", {"-w", "-L", "-f", "a.tar", "d"}, 254, followed},
        {"welmot", {"-cf", "a.tar", "d"}, 0, {"d/", "d/f", "d/s1", "d/s2", "d/x/", "d/x/up"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.prog) + " " + r.args[0]);
        temp_dir dir;
        write_file(dir / "d/f", "f\n");
        make_symlink(".", dir / "d/s1");
        make_symlink(".", dir / "d/s2");
        make_symlink("..", dir / "d/x/up");
        // A walk that never ends is stopped: only a safety net.
        std::vector<std::string> args = {"300", program_path(r.prog)};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_options o;
        o.cwd = dir.path;
        run_result x = run(find_peer("timeout"), args, o);
        EXPECT_EQ(x.status, r.status) << x.err;
        struct stat st;
        ASSERT_EQ(stat((dir / "a.tar").c_str(), &st), 0);
        EXPECT_LE(st.st_size, 20480);
        EXPECT_EQ(lines_of(members(dir / "a.tar")), r.members);
        // The program names itself by its path here.
        for (const char *link : {"d/s1", "d/s2", "d/x/up"}) {
            std::string said =
                ": '" + std::string(link) + "' leads back to a directory above it; not walked again.\n";
            EXPECT_EQ(x.err.find(said) != std::string::npos, r.status != 0) << x.err;
        }
        EXPECT_EQ(x.err.find(": Skipped same file 3.\n") != std::string::npos, r.status != 0) << x.err;
    }
}

TEST(CreateDirectories, ChangedDirectoryBetweenArguments)
{
    REQUIRE_PEER("tar");
    temp_dir dir;
    write_file(dir / "d/x", "x in d\n");
    write_file(dir / "d/y", "y in d\n");
    write_file(dir / "y", "y at the top\n");
    write_file(dir / "d/-v", "dash\n");

    // The first argument after "-C d" comes from d, the next from the
    // initial directory again.
    run_result r = run_program("welmot", {"-c", "-f", "a.tar", "-C", "d", "x", "y"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(shell("cd '" + dir.path + "' && mkdir out && tar -xf a.tar -C out"), 0);
    EXPECT_EQ(read_file(dir / "out/x"), "x in d\n");
    EXPECT_EQ(read_file(dir / "out/y"), "y at the top\n");

    // A word after "--" is a file argument, also where "-C" is in use.
    r = run_program("welmot", {"-c", "-f", "b.tar", "-C", "d", "--", "-v"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dir / "b.tar"), "-v\n");

    // A directory that cannot be entered stops the taking of arguments: a
    // problem of the run, and every argument left is named.
    r = run_program("welmot", {"-c", "-f", "c.tar", "-C", "d", "x", "-C", "missing", "y", "-C", "d", "x"},
                    {.cwd = dir.path});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(has_line(r.err, "welmot: No such file or directory. Cannot change directory to 'missing'."))
        << r.err;
    EXPECT_TRUE(has_line(r.err, "welmot: 'y' not archived: archiving stopped at a directory that could not "
                                "be entered."))
        << r.err;
    EXPECT_TRUE(has_line(r.err, "welmot: 'x' not archived: archiving stopped at a directory that could not "
                                "be entered."))
        << r.err;
    EXPECT_TRUE(has_line(r.err, summary_head)) << r.err;
    EXPECT_EQ(members(dir / "c.tar"), "x\n");

    // Before a name list the directory must be entered, or the run ends
    // with the error number.
    write_file(dir / "list", "x\n");
    r = run_program("welmot", {"-c", "-f", "e.tar", "-C", "missing", "-T", "list"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, ENOENT);
    r = run_program("welmot", {"-c", "-f", "f.tar", "-C", "d", "-T", "list"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dir / "f.tar"), "x\n");
}

// A name list that cannot be read ends the run with the error number, as one
// that cannot be opened does: the names it holds are not silently dropped.
TEST(CreateNameList, ListThatCannotBeReadEndsTheRun)
{
    temp_dir dir;
    write_file(dir / "d/x", "x\n");
    run_result r = run_program("welmot", {"-c", "-f", "a.tar", "-T", "d"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, EISDIR) << r.err;
    EXPECT_TRUE(has_line(r.err, "welmot: Is a directory. Cannot read 'd'.")) << r.err;
}

namespace {

// welmot creating an archive on a pipe that the test reads; the signal is
// sent once the first record has arrived, while the first file is still
// being written.
struct interrupted_run {
    int status = -1;
    std::string archive, err;
};

interrupted_run create_and_interrupt(const std::string &cwd, const std::vector<std::string> &files, int sig)
{
    interrupted_run result;
    temp_dir tmp;
    std::string errfile = tmp / "err";
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    std::vector<std::string> args = {"welmot", "-c", "-b", "20", "-f", "-"};
    args.insert(args.end(), files.begin(), files.end());
    std::string prog = program_path("welmot");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[65536];
    bool sent = false;
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.archive.append(buf, (size_t)n);
        if (!sent && result.archive.size() >= 10240) {
            kill(pid, sig);
            sent = true;
        }
    }
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    result.err = read_file(errfile);
    return result;
}

}  // namespace

// Whether the names come from the arguments, the walk of a directory or the
// name list, a hang-up or interrupt ends the archive after the member being
// written.
TEST(CreateInterrupt, EndsTheArchiveAfterTheMemberAndExitsWithTwo)
{
    REQUIRE_PEER("tar");
    struct road {
        const char *what;
        std::vector<std::string> args;
        int sig;
        size_t members;  // the first whole member, and t/ before it in the walk
    } roads[] = {
        {"file arguments", {"a", "b", "c"}, SIGINT, 1},
        {"file arguments, hang-up", {"a", "b", "c"}, SIGHUP, 1},
        {"directory walk", {"t"}, SIGINT, 2},
        {"name list", {"-T", "list"}, SIGHUP, 1},
    };
    for (const road &c : roads) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        for (const char *name : {"a", "b", "c"}) {
            write_file(dir / name, std::string(4 << 20, name[0]));
            write_file(dir / ("t/" + std::string(name)), std::string(4 << 20, name[0]));
        }
        write_file(dir / "list", "a\nb\nc\n");
        interrupted_run r = create_and_interrupt(dir.path, c.args, c.sig);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.err;
        // The statistics of the interrupt, then those of the end.
        size_t first = r.err.find("blocks +");
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("blocks +", first + 1), std::string::npos) << r.err;
        // The first member whole, then the end of the archive.
        write_file(dir / "got.tar", r.archive);
        std::string listing = members(dir / "got.tar");
        std::vector<std::string> names;
        std::istringstream in(listing);
        for (std::string l; std::getline(in, l);)
            names.push_back(l);
        ASSERT_EQ(names.size(), c.members) << listing;
        EXPECT_EQ(r.archive.size() % 10240, 0u);
        ASSERT_EQ(shell("cd '" + dir.path + "' && mkdir out && tar -xf got.tar -C out"), 0);
        EXPECT_EQ(read_file(dir / ("out/" + names.back())), read_file(dir / names.back()));
    }
}

TEST(CreateSubstitutions, MembersTakeTheNewNamesAndTheFilesAreReadUnderTheOld)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("cpio");
    temp_dir dir;
    write_file(dir / "t/file", "data of file\n");
    write_file(dir / "t/sub/deeper", "deeper\n");
    make_symlink("file", dir / "t/link");
    ASSERT_EQ(link((dir / "t/file").c_str(), (dir / "t/hard").c_str()), 0);
    run_result r = run_program("ronth", {"-w", "-f", "a.tar", "-s", ",^t,u,", "t"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(shell("cd '" + dir.path + "' && mkdir out && tar -xf a.tar -C out"), 0);
    EXPECT_TRUE(compare_trees(dir / "t", dir / "out/u").empty())
        << testing::PrintToString(compare_trees(dir / "t", dir / "out/u"));
    struct stat a, b;
    ASSERT_EQ(stat((dir / "out/u/file").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "out/u/hard").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // A crc member's check is the sum of the file read, not of what the new
    // name leads to: cpio verifies it.
    write_file(dir / "u", "");  // the new name is a different, empty file
    r = run_program("ronth", {"-w", "-x", "crc", "-f", "a.cpio", "-s", ",^t/file$,u,", "t/file"},
                    {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = dir / "crcout";
    make_dir(out);
    run_options o;
    o.cwd = out;
    run_result c = run(find_peer("cpio"), {"-idm", "--quiet", "-F", dir / "a.cpio"}, o);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(read_file(out + "/u"), "data of file\n");
}

TEST(CreateAccessTimes, PutBackWithNanosecondsAndTheModificationTimeKept)
{
    temp_dir dir;
    write_file(dir / "f", std::string(5000, 'f'));
    // An access time older than the modification time is changed by any read.
    struct timespec times[2] = {{1000000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    run_result r = run_program("welmot", {"-c", "-f", "a.tar", "--atime-preserve", "f"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
}
