// The user's terminal is safe from archives: names with control bytes are
// printed escaped by every command line, and an archive is never written to
// or read from a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness/archive_builder.h"
#include "tests/harness/harness.h"

using namespace harness;

namespace {

// ---- A ustar archive built by hand ----

struct entry {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    std::string uname = "u";
    std::string gname = "g";
};

std::string member(const entry &e)
{
    tar_header h;
    h.name = e.name;
    h.type = e.type;
    h.uid = h.gid = 1000;
    h.mtime = 1700000000;  // Nov 14 22:13 2023 UTC
    h.linkname = e.link;
    h.uname = e.uname;
    h.gname = e.gname;
    h.devmajor = h.devminor = 0;
    h.sum = sum_end::nul_nul;
    return tar_member(h, e.data);
}

std::string archive_of(const std::vector<entry> &entries)
{
    std::string a;
    for (const entry &e : entries)
        a += member(e);
    return pad_record(a + tar_end());
}

// ---- Names and how they must look ----

struct shown_name {
    std::string raw;
    std::string shown;
};

// Every control byte, DEL, a backslash, UTF-8 and other high bytes.
std::vector<shown_name> name_table()
{
    static const char *const controls[32] = {
        nullptr, "\\001", "\\002", "\\003", "\\004", "\\005", "\\006", "\\a",   "\\b",   "\\t",   "\\n",
        "\\v",   "\\f",   "\\r",   "\\016", "\\017", "\\020", "\\021", "\\022", "\\023", "\\024", "\\025",
        "\\026", "\\027", "\\030", "\\031", "\\032", "\\033", "\\034", "\\035", "\\036", "\\037"};
    std::vector<shown_name> rows;
    for (int c = 1; c < 32; c++)
        rows.push_back({std::string("n") + static_cast<char>(c) + "x", std::string("n") + controls[c] + "x"});
    rows.push_back({"n\x7fx", "n\\177x"});
    rows.push_back({"back\\slash", "back\\\\slash"});
    rows.push_back({"caf\xc3\xa9", "caf\xc3\xa9"});
    rows.push_back({"hi\x80\xff", "hi\x80\xff"});
    rows.push_back({"plain", "plain"});
    return rows;
}

// Lines of the shown names, each with a lead and a tail.
std::string shown_lines(const std::string &lead, const std::string &tail)
{
    std::string text;
    for (const shown_name &n : name_table())
        text += lead + n.shown + tail + "\n";
    return text;
}

// True when a byte that acts on a terminal is in the text; line ends are the
// program's own.
bool has_raw_control(const std::string &text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return true;
    return false;
}

std::string names_archive()
{
    std::vector<entry> entries;
    for (const shown_name &n : name_table())
        entries.push_back({n.raw, '0', "hello", "", "u", "g"});
    return archive_of(entries);
}

void expect_clean(const run_result &r, const std::string &what)
{
    EXPECT_FALSE(has_raw_control(r.out)) << what << " stdout";
    EXPECT_FALSE(has_raw_control(r.err)) << what << " stderr";
}

// ---- Names ----

TEST(TerminalNames, ShortListingsOfEveryCommandLineEscapeNames)
{
    temp_dir dir;
    write_file(dir / "a.tar", names_archive());
    std::string want = shown_lines("", "");
    struct listing {
        const char *program;
        std::vector<std::string> args;
        bool on_stdin;
    } listings[] = {
        {"welmot", {"-tf", "a.tar"}, false},
        {"pelkis", {"tf", "a.tar"}, false},
        {"ronth", {"-f", "a.tar"}, false},
        {"dusket", {"-it"}, true},
    };
    for (const listing &l : listings) {
        run_result r = run_program(
            l.program, l.args, {.cwd = dir.path, .stdin_data = l.on_stdin ? read_file(dir / "a.tar") : ""});
        EXPECT_EQ(r.status, 0) << l.program << r.err;
        EXPECT_EQ(r.out, want) << l.program;
        expect_clean(r, l.program);
    }
}

TEST(TerminalNames, LongListingCountsEscapedTextInColumns)
{
    temp_dir dir;
    // Owner "\t" shows as two characters and is padded to three on the left;
    // group "\a" likewise on the right.
    write_file(dir / "a.tar", archive_of({
                                  {"a\033b", '0', "hello", "", "\t", "\a"},
                                  {"s\001", '2', "", "t\rx", "\t", "\a"},
                                  {"h\x7f", '1', "", "a\033b", "\t", "\a"},
                              }));
    run_result r = run_program("welmot", {"-tvf", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "      5 -rw-r--r--   \\t/\\a  Nov 14 22:13 2023 a\\033b\n"
                     "      0 lrw-r--r--   \\t/\\a  Nov 14 22:13 2023 s\\001 -> t\\rx\n"
                     "      0 Hrw-r--r--   \\t/\\a  Nov 14 22:13 2023 h\\177 link to a\\033b\n");
    expect_clean(r, "welmot -tvf");

    // The ls layout pads the names to eight columns as printed.
    run_result ls = run_program("ronth", {"-v", "-f", "a.tar"}, {.cwd = dir.path});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out.substr(0, ls.out.find('\n') + 1),
              "-rw-r--r--   0 \\t       \\a             5 Nov 14  2023 a\\033b\n");
    expect_clean(ls, "ronth -v");
}

TEST(TerminalNames, VerboseLinesOfExtractionAndCreationEscapeNames)
{
    temp_dir dir;
    write_file(dir / "a.tar", names_archive());
    make_dir(dir / "x");
    run_result x = run_program("welmot", {"-xvf", "../a.tar"}, {.cwd = dir / "x"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.out, shown_lines("", ""));
    expect_clean(x, "welmot -xv");
    // The names on the disk are the names in the archive, unescaped.
    for (const shown_name &n : name_table())
        EXPECT_TRUE(exists(dir / "x/" + n.raw)) << n.shown;

    make_dir(dir / "p");
    run_result p = run_program("pelkis", {"xvf", "../a.tar"}, {.cwd = dir / "p"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, shown_lines("x ", " 5 bytes, 1 tape blocks"));
    expect_clean(p, "pelkis xv");

    // Names met on the disk are escaped in the creation lines as well.
    std::vector<std::string> args = {"-cvf", "../b.tar"};
    for (const shown_name &n : name_table())
        args.push_back(n.raw);
    run_result c = run_program("welmot", args, {.cwd = dir / "x"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, shown_lines("", ""));
    expect_clean(c, "welmot -cv");
}

TEST(TerminalNames, DiagnosticsQuoteNamesEscaped)
{
    temp_dir dir;
    write_file(dir / "a.tar", names_archive());
    make_dir(dir / "x");
    ASSERT_EQ(run_program("welmot", {"-xf", "../a.tar"}, {.cwd = dir / "x"}).status, 0);
    // Every file exists already: one refusal per member, each name escaped.
    run_result r = run_program("welmot", {"-xkf", "../a.tar"}, {.cwd = dir / "x"});
    std::string prefix = "welmot: file '";
    for (const shown_name &n : name_table())
        EXPECT_NE(r.err.find(prefix + n.shown + "' exists.\n"), std::string::npos) << n.shown;
    expect_clean(r, "welmot -xk");

    std::string dotdot = archive_of({{"../e\033]0;T\007", '0', "x", "", "u", "g"}});
    run_result d = run_program("welmot", {"-xf", "-"}, {.cwd = dir / "x", .stdin_data = dotdot});
    EXPECT_NE(d.err.find("welmot: '../e\\033]0;T\\a' contains '..', skipping ...\n"), std::string::npos)
        << d.err;
    expect_clean(d, "welmot .. refusal");
}

TEST(TerminalNames, CheckerListsNamesEscaped)
{
    run_result r = run_program("kivlar", {"-v"}, {.stdin_data = names_archive()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string listed;
    for (size_t at = r.out.find("*** "); at != std::string::npos; at = r.out.find("*** ", at + 1))
        listed += r.out.substr(at, r.out.find('\n', at) + 1 - at);
    EXPECT_EQ(listed, shown_lines("*** Filename '", "'"));
    expect_clean(r, "kivlar -v");
}

// ---- The archive and the terminal ----

// A pseudo-terminal without echo, so that what the program writes or leaves
// unread is exactly what the test sees. Input is read by lines.
struct pty {
    int master = -1;
    int slave = -1;
    char eof_char = 4;
    pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios t;
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
            t.c_lflag |= ICANON;
            tcsetattr(slave, TCSANOW, &t);
            eof_char = static_cast<char>(t.c_cc[VEOF]);
        }
    }
    ~pty()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    // What is waiting on fd now, without waiting for more.
    static std::string pending(int fd)
    {
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        std::string data;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            data.append(buf, static_cast<size_t>(n));
        fcntl(fd, F_SETFL, flags);
        return data;
    }
};

// Runs the program with the terminal as descriptor fd (0 or 1); the other of
// the two is /dev/null, standard error a file. Returns the status.
int run_on_terminal(const temp_dir &dir, const std::vector<std::string> &argv, int tty, int fd,
                    std::string *err)
{
    std::string err_path = dir / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || err_fd < 0 || chdir(dir.path.c_str()) != 0)
            _exit(127);
        dup2(fd == 0 ? tty : null_fd, 0);
        dup2(fd == 1 ? tty : null_fd, 1);
        dup2(err_fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    *err = read_file(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminalArchive, NeverWrittenToNorReadFromATerminal)
{
    temp_dir dir;
    write_file(dir / "file", "data\n");
    const char *writing = "Will not write an archive to a terminal.\n";
    const char *reading = "Will not read an archive from a terminal.\n";
    struct terminal_case {
        const char *program;
        std::vector<std::string> args;
        int fd;
        const char *message;
    } cases[] = {
        {"welmot", {"-cf", "-", "file"}, 1, writing},
        {"welmot", {"-tf", "-"}, 0, reading},
        {"welmot", {"-xf", "-"}, 0, reading},
        {"pelkis", {"cf", "-", "file"}, 1, writing},
        {"ronth", {"-w", "file"}, 1, writing},
        {"ronth", {}, 0, reading},
        {"dusket", {"-o"}, 1, writing},
        {"dusket", {"-it"}, 0, reading},
        {"kivlar", {}, 0, reading},
    };
    for (const terminal_case &c : cases) {
        pty t;
        ASSERT_GE(t.slave, 0) << "no pseudo-terminal: " << std::strerror(errno);
        // A line typed ahead must still be there afterwards. The end-of-file
        // key behind it ends a program that would read the terminal.
        const std::string typed = "typed ahead\n";
        if (c.fd == 0) {
            std::string keys = typed + t.eof_char;
            ASSERT_EQ(write(t.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
        std::vector<std::string> argv = {program_path(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        int status = run_on_terminal(dir, argv, t.slave, c.fd, &err);
        std::string what = std::string(c.program) + (c.fd ? " writing" : " reading");
        EXPECT_EQ(status, 255) << what << ": " << err;
        EXPECT_EQ(err, program_path(c.program) + ": " + c.message) << what;
        EXPECT_EQ(pty::pending(t.master).size(), 0u) << what << ": bytes written to the terminal";
        if (c.fd == 0) {
            EXPECT_EQ(pty::pending(t.slave), typed) << what << ": read from the terminal";
        }
    }
}

}  // namespace
