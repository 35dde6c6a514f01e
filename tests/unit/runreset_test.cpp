// The run state one operation leaves in the process, cleared for the next:
// single values checked after a reset; the promise held against the whole
// process (after a warm-up run of a series of operations in process, the
// writable data of the engine's files, the working directory and the open
// descriptors are taken, and compared after each operation run again and
// its reset, with the bytes listed that may differ and why); and the exit
// handlers registered again after an end caught in the process.
#include "engine/run/runreset.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/compress.h"
#include "engine/io/syncq.h"
#include "engine/ops/append.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "frontends/gnu/welmot.h"
#include "frontends/pax/pax.h"
#include "support/diag.h"
#include "tests/harness/harness.h"
#include "tests/unit/data_snapshot.h"

namespace {

// An operation's traces that the next operation would meet: the archive
// named "a.tar" created in the working directory, the warning about leading
// slashes given, a problem counted. Returns what was said.
std::string operate()
{
    opt_create = 1;
    opt_archive_names[0] = "a.tar";
    current_archive_index = 0;
    init_archive_buffer(20);
    open_archive();
    close_archive();
    char name[] = "/abs";
    file_info info = {};
    info.f_name = name;
    info.f_filetype = FTYPE_FILE;
    testing::internal::CaptureStderr();
    strip_leading_slash(&info);
    count_problem(EC_STAT);
    return testing::internal::GetCapturedStderr();
}

TEST(RunReset, NextOperationStartsAsANewRun)
{
    assign_program_name("prog");
    char *cwd = getcwd(nullptr, 0);
    std::string old_dir = cwd != nullptr ? cwd : "/";
    free(cwd);
    const std::string warning = "prog: WARNING: skipping leading '/' on filenames.\n";
    harness::temp_dir first, second;

    ASSERT_EQ(chdir(first.path.c_str()), 0);
    EXPECT_EQ(operate(), warning);
    EXPECT_TRUE(archive_identity.valid);
    EXPECT_EQ(problem_counters.stat, 1);

    // Without a reset the second operation would open its archive from the
    // first directory and keep quiet about leading slashes.
    ASSERT_EQ(chdir(second.path.c_str()), 0);
    reset_run_state();
    EXPECT_FALSE(archive_identity.valid);
    EXPECT_EQ(problem_counters.stat, 0);
    EXPECT_EQ(archive_stats.blocksize, 0);
    // The options are the run's own: they stay (reset_options is apart).
    EXPECT_EQ(opt_create, 1);
    EXPECT_STREQ(opt_archive_names[0], "a.tar");
    EXPECT_EQ(operate(), warning);
    EXPECT_TRUE(harness::exists(second / "a.tar"));

    release_archive_buffer();
    problem_counters = {};
    EXPECT_EQ(chdir(old_dir.c_str()), 0);
}

// What one operation found and the main flow set before it: an update's
// archived times, the compression of its archive, the header type it asked
// for (an option), the run's time and owner, the version text, the format
// properties and the host's minor bits.
TEST(RunReset, WhatTheLastOperationFoundIsForgotten)
{
    char name[] = "f";
    file_info archived = {};
    archived.f_name = name;
    archived.f_mtime = 200;
    update_cache_add(&archived);
    detected_compression = CMP_GZIP;
    requested_header_type = HT_USTAR;
    run_timestamp = {1800000000, 5};
    recent_window_begin = recent_window_end = 1800000000;
    own_uid = 0;
    build_version_string();
    setprops(HT_USTAR);
    init_minor_bits(0);

    reset_run_state();
    reset_options();
    file_info on_disk = archived;
    on_disk.f_mtime = 100;
    EXPECT_TRUE(is_newer_than_archived(&on_disk));  // nothing archived is known
    EXPECT_EQ(detected_compression, CMP_UNKNOWN);
    EXPECT_EQ(requested_header_type, 0);
    EXPECT_EQ(run_timestamp.sec, 0);
    EXPECT_EQ(recent_window_begin, 0);
    EXPECT_EQ(recent_window_end, 0);
    EXPECT_EQ(own_uid, -1);
    EXPECT_EQ(version_string, nullptr);
    EXPECT_EQ(active_properties.pr_routines, nullptr);
    EXPECT_EQ(dev_minor_mask, 0);
}

const command_line welmot_line = {
    "welmot",    welmot_option_table, welmot_convert_args,  welmot_parse, welmot_usage,
    welmot_help, welmot_xhelp,        welmot_usage_trailer, "H=",         "welmot -cf - dir",
};
const command_line ronth_line = {
    "ronth",  pax_option_table, pax_convert_args,  pax_parse, pax_usage,
    pax_help, pax_xhelp,        pax_usage_trailer, "-x ",     "ronth -w dir",
};

struct run_ended {
    int status;
};

// The end of a run (exit_with_handlers) becomes an exception: registered
// before the run, it is the last handler called, after the engine's own.
void end_by_exception(int code, void *) { throw run_ended{code}; }

struct run_result {
    int status;
    std::string err;
};

// One run of a program in this process, as its main would run it, then the
// resets a caller makes before the next. The first word is a long option: a
// key-letter bundle would be converted into words the run keeps to its end,
// which a program leaves to its exit.
run_result run_in_process(const command_line &line, std::vector<std::string> words)
{
    words.insert(words.begin(), line.name);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    run_result r = {-1, ""};
    register_exit_handler(end_by_exception, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        vesk_main(&line, (int)words.size(), argv.data());
    } catch (const run_ended &e) {
        r.status = e.status;
    }
    (void)testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    reset_options();
    reset_run_state();
    return r;
}

// The bytes of an emptied std::string that keep what it held: its inline
// room behind the NUL ([from, to) from the start of the string).
struct byte_range {
    size_t from, to;
};
byte_range stale_inline_text()
{
    std::string probe;
    size_t room = (size_t)(reinterpret_cast<const unsigned char *>(probe.data()) -
                           reinterpret_cast<const unsigned char *>(&probe));
    return {room + 1, room + 1 + probe.capacity()};
}
constexpr byte_range whole = {0, SIZE_MAX};

// What may differ after a run and its reset, after a warm-up run of the same
// operations: the rest of the engine's data is as the warm-up left it.
const struct allowed_row {
    const char *name;
    byte_range bytes;
    const char *why;
} allowed[] = {
    // The route to the command line of the program run last (the runs here
    // are of two programs); a test binary sets one for all its tests.
    {"active_command_line", whole, "set at every program's entry"},
    // Texts emptied in place keep, behind their NUL, the last text they
    // held inline; the text is the first field of both.
    {"beneath.cpp: (anonymous namespace)::kept", stale_inline_text(), "the directory text, emptied"},
    {"beneath.cpp: (anonymous namespace)::last_opened", stale_inline_text(), "the directory text, emptied"},
    // Scratch buffers, written before every read: nothing in them is carried
    // to a later member or run.
    {"append.cpp: scan_to_archive_end()::name", whole, "scratch"},
    {"append.cpp: scan_to_archive_end()::lname", whole, "scratch"},
    {"list.cpp: list_archive()::name", whole, "scratch"},
    {"list.cpp: list_archive()::lname", whole, "scratch"},
    {"list.cpp: list_archive()::block", whole, "scratch"},
    {"new_name_buf", whole, "scratch"},
    {"fetchdir.cpp: fetchdir_fd(int, int*, int*, unsigned long**)::block", whole, "scratch"},
};

bool may_differ(const std::string &name, size_t offset)
{
    for (const allowed_row &row : allowed)
        if (name == row.name && offset >= row.bytes.from && offset < row.bytes.to)
            return true;
    return false;
}

void make_tree(const harness::temp_dir &t)
{
    harness::write_file(t / "dir/a", "alpha\n");
    harness::write_file(t / "dir/sub/b", std::string(3000, 'b'));
    harness::make_symlink("a", t / "dir/to_a");
    harness::make_link(t / "dir/a", t / "dir/a_again");
    harness::write_file(t / ("long/" + std::string(120, 'n')), "long name\n");
    harness::write_file(t / "extra", "appended\n");
    harness::write_file(t / "big", std::string(50000, 'g'));
    harness::write_file(t / "names", "dir/sub/b\nextra\n");
    harness::write_file(t / "sparse", "head");
    ASSERT_EQ(truncate((t / "sparse").c_str(), 1 << 20), 0);
    for (const char *d : {"out", "out2", "out3", "out4", "out5", "out6"})
        harness::make_dir(t / d);
}

struct step {
    const command_line *line;
    std::vector<std::string> words;
    bool ends_early = false;        // a fatal error ends it, caught in the process
    bool named_files = false;       // extracted files made under names of their own first
    const char *answers = nullptr;  // typed on the terminal before the run: a line per volume prompt
};

// Every operation of the command lines, and the roads that keep state for a
// run: long names, compressed, sparse, multivolume and cpio archives, a name
// list, exclusions, substitutions, files made under names of their own,
// directories entered (-C), volume prompts answered on the terminal; and
// runs that end early, with the archive open, a decompressor running, a file
// half written.
const step steps[] = {
    {&welmot_line, {"--create", "-f", "a.tar", "dir"}},
    {&welmot_line, {"--list", "-v", "-f", "a.tar"}},
    {&welmot_line, {"--extract", "-f", "a.tar", "-C", "out"}},
    {.line = &welmot_line, .words = {"--extract", "-f", "a.tar", "-C", "missing"}, .ends_early = true},
    {&welmot_line, {"--append", "-f", "a.tar", "extra"}},
    {&welmot_line, {"--update", "-f", "a.tar", "dir"}},
    {&welmot_line, {"--compare", "-f", "a.tar"}},
    {.line = &welmot_line, .words = {"--extract", "-f", "a.tar", "-C", "out5"}, .named_files = true},
    {&welmot_line, {"--create", "-H", "pax", "-f", "p.tar", "dir", "long"}},
    {&welmot_line, {"--list", "-v", "-f", "p.tar"}},
    {&welmot_line, {"--list", "-f", "a.tgz"}},
    {.line = &welmot_line, .words = {"--extract", "-z", "-f", "a.tgz", "-C", "missing"}, .ends_early = true},
    {&welmot_line, {"--create", "-f", "t.tar", "-T", "names"}},
    {&welmot_line, {"--create", "-f", "e.tar", "--exclude", "sub", "dir"}},
    {&welmot_line, {"--create", "-S", "-f", "s.tar", "sparse"}},
    {&welmot_line, {"--extract", "-S", "-f", "s.tar", "-C", "out2"}},
    {&welmot_line,
     {"--create", "-M", "-H", "xustar", "-L", "20", "-F", "true", "-f", "v1", "-f", "v2", "-f", "v3", "-f",
      "v4", "big"}},
    {.line = &welmot_line,
     .words = {"--extract", "-M", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4", "-C", "out3"},
     .answers = "\n\n\n"},
    {.line = &welmot_line,
     .words = {"--extract", "-M", "-F", "false", "-f", "v1", "-C", "out6"},
     .ends_early = true},
    {&welmot_line, {"--create", "-H", "crc", "-f", "c.cpio", "dir"}},
    {&welmot_line, {"--list", "-v", "-f", "c.cpio"}},
    {&welmot_line, {"--extract", "-f", "c.cpio", "-C", "out4"}},
    {&ronth_line, {"-w", "-f", "r.pax", "-s", ",^dir,renamed,", "dir"}},
    {&ronth_line, {"-r", "-v", "-f", "r.pax"}},
    {&ronth_line, {"-r", "-f", "r.pax", "-s", ",^renamed,again,"}},
};

std::string shown_step(const step &s)
{
    std::string said = s.line->name;
    for (const std::string &w : s.words)
        said += " " + w;
    return said;
}

// One step in the working directory, its answers typed on the terminal
// (master, the side the user types on); what the run left unread there is
// dropped after it. Returns what went wrong, or "".
std::string run_step(const step &s, int master, int terminal)
{
    bool compressed = std::find(s.words.begin(), s.words.end(), "a.tgz") != s.words.end();
    if (compressed && !harness::exists("a.tgz") && harness::shell("gzip -c a.tar >a.tgz 2>/dev/null") != 0)
        return "";  // no gzip here
    if (s.named_files)
        extract_force_named_files(true);
    if (s.answers != nullptr)
        (void)!write(master, s.answers, strlen(s.answers));
    run_result r = run_in_process(*s.line, s.words);
    tcflush(terminal, TCIFLUSH);
    if ((r.status != 0) == s.ends_early)
        return "";
    return "  status " + std::to_string(r.status) + ":\n" + r.err;
}

// What the process holds beside its data: the working directory, and each
// open descriptor with what it refers to.
struct process_facts {
    std::string cwd;
    std::map<int, std::string> descriptors;
};

process_facts take_facts()
{
    process_facts f;
    char *cwd = getcwd(nullptr, 0);
    f.cwd = cwd != nullptr ? cwd : "(none)";
    free(cwd);
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return f;
    while (dirent *e = readdir(fds)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(fds))
            continue;
        char target[PATH_MAX + 1] = "";
        ssize_t n = readlinkat(dirfd(fds), e->d_name, target, PATH_MAX);
        f.descriptors[atoi(e->d_name)] = std::string(target, n > 0 ? (size_t)n : 0);
    }
    closedir(fds);
    return f;
}

// What differs now from before: the engine's data outside the allowed
// rows, the working directory, the descriptors. Each on a line of its own.
std::string differences(const std::vector<data_snapshot::object> &data, const process_facts &before)
{
    std::string said;
    for (const std::string &name : data_snapshot::changed_since(data, may_differ))
        said += "  data " + name + "\n";
    process_facts now = take_facts();
    if (now.cwd != before.cwd)
        said += "  working directory " + now.cwd + ", was " + before.cwd + "\n";
    for (const auto &[fd, target] : now.descriptors)
        if (before.descriptors.count(fd) == 0 || before.descriptors.at(fd) != target)
            said += "  descriptor " + std::to_string(fd) + " open on " + target + "\n";
    for (const auto &[fd, target] : before.descriptors)
        if (now.descriptors.count(fd) == 0)
            said += "  descriptor " + std::to_string(fd) + " closed, was on " + target + "\n";
    return said;
}

std::vector<data_snapshot::object> engine_data()
{
    std::string source = VESK_SOURCE_DIR;
    return data_snapshot::take({source + "/support", source + "/engine", source + "/frontends"});
}

// The steps once in the warm-up tree, so that what a process learns once
// is learned; then the state is taken, and the steps run again in a tree of
// their own, the state compared after each run and its reset. Returns what
// went wrong.
std::string steps_against_the_first_state(const std::string &warm_up, const std::string &measured, int master,
                                          int terminal)
{
    std::string report;
    if (chdir(warm_up.c_str()) != 0)
        return "cannot enter " + warm_up;
    for (const step &s : steps) {
        std::string failed = run_step(s, master, terminal);
        if (!failed.empty())
            report += "warm-up " + shown_step(s) + ":\n" + failed;
    }
    if (chdir(measured.c_str()) != 0)
        return report + "cannot enter " + measured;
    std::vector<data_snapshot::object> data = engine_data();
    if (data.empty())
        return report + "the test binary's symbol table was not read";
    process_facts facts = take_facts();
    for (const step &s : steps) {
        std::string failed = run_step(s, master, terminal);
        std::string left = differences(data, facts);
        if (!failed.empty() || !left.empty())
            report += shown_step(s) + ":\n" + failed + left;
        if (!left.empty()) {  // said once: the later steps are held to the state it left
            data = engine_data();
            facts = take_facts();
        }
    }
    return report;
}

// Runs the steps in a child process leading a session of its own, with a
// new pseudo-terminal for its controlling terminal (the /dev/tty of its
// runs, as on a user's terminal): the test's process keeps its own session.
// Returns what the child reports, and how it ended when not by its report.
std::string steps_in_a_session_of_their_own(const std::string &warm_up, const std::string &measured)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        if (master >= 0)
            close(master);
        return "no pseudo-terminal";
    }
    std::string slave = ptsname(master);
    int report_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        close(master);
        return "no pipe";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(report_pipe[0]);
        alarm(100);  // a run that waits for an answer never given ends the child
        int terminal = setsid() < 0 ? -1 : open(slave.c_str(), O_RDWR | O_CLOEXEC);
        std::string report = terminal < 0
                                 ? "no controlling terminal"
                                 : steps_against_the_first_state(warm_up, measured, master, terminal);
        (void)!write(report_pipe[1], report.data(), report.size());
        _exit(0);
    }
    close(report_pipe[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(report_pipe[0], buf, sizeof buf)) > 0;)
        report.append(buf, (size_t)n);
    close(report_pipe[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        report += "no child";
    else if (WIFSIGNALED(status))
        report += "the child was ended by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        report += "the child ended with status " + std::to_string(WEXITSTATUS(status));
    close(master);
    return report;
}

}  // namespace

// A run and its reset leave the process as it was: the engine's data (but
// the allowed rows), the working directory and the open descriptors.
TEST(RunSnapshot, EveryOperationInProcessLeavesNothingAfterItsReset)
{
    harness::temp_dir warm_up, measured;
    make_tree(warm_up);
    make_tree(measured);
    EXPECT_EQ(steps_in_a_session_of_their_own(warm_up.path, measured.path), "");
}

// A run that ends through the exit handlers, caught in the process, leaves
// the handler list empty: the next run registers its handlers again. Each
// extraction below ends when the script refuses the second volume: the file
// the volume cut stays under its name with times 0 (the extraction's
// handler).
TEST(RunInProcess, EndCaughtInTheProcessLeavesTheHandlersToRegisterAgain)
{
    harness::temp_dir t;
    harness::write_file(t / "big", std::string(50000, 'g'));
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    run_result c = run_in_process(welmot_line, {"--create", "-M", "-H", "xustar", "-L", "20", "-F", "true",
                                                "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4", "big"});
    EXPECT_EQ(c.status, 0) << c.err;
    for (const char *out : {"x1", "x2"}) {
        SCOPED_TRACE(out);
        harness::make_dir(t / out);
        run_result x = run_in_process(welmot_line, {"--extract", "-M", "-F", "false", "-f", "v1", "-C", out});
        EXPECT_NE(x.status, 0);
        struct stat st;
        ASSERT_TRUE(harness::lstat_path(t / (std::string(out) + "/big"), &st)) << x.err;
        EXPECT_EQ(st.st_mtime, 0);
        EXPECT_LT(st.st_size, 50000);
    }
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
}

// The same for the sync window's handler: a file waiting for its sync gets
// its times at every end, also after an earlier end caught in the process.
TEST(RunInProcess, FilesInFlightLandAtEveryEnd)
{
    harness::temp_dir t;
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char *name : {"first", "second"}) {
        SCOPED_TRACE(name);
        std::string path = t / name;
        harness::write_file(path, "data\n");
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        register_exit_handler(end_by_exception, nullptr);  // called last
        sync_later(fd, path.c_str(), reach::free, 0, times);
        try {
            exit_with_handlers(0);
        } catch (const run_ended &) {
        }
        EXPECT_FALSE(files_in_flight());
        struct stat st;
        ASSERT_TRUE(harness::lstat_path(path, &st));
        EXPECT_EQ(st.st_mtime, 1000000000);
        reset_run_state();
    }
}
