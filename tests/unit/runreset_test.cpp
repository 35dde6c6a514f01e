// The run state one operation leaves in the process, cleared for the next:
// single values checked after a reset, and the promise held against the
// whole process (a snapshot of the writable data of the engine's files
// before a series of operations run in process, compared after them and
// their resets, with the objects listed that may differ and why), and the
// exit handlers registered again after an end caught in the process.
#include "engine/run/runreset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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
    char *cwd = getcwd(nullptr, 0);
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
    if (cwd != nullptr && chdir(cwd) != 0)
        ADD_FAILURE() << "cannot return to " << cwd;
    free(cwd);
    return r;
}

// What may differ after the runs and the resets, and why.
const struct allowed_row {
    const char *name;
    const char *why;
} allowed[] = {
    // The program's set-up by its entry (vesk_main), the same for every run.
    {"diag.cpp: (anonymous namespace)::argv0_copy", "the program name"},
    {"diag.cpp: (anonymous namespace)::argv0_area", "the program name"},
    {"diag.cpp: (anonymous namespace)::saved_argc", "the program's arguments"},
    {"diag.cpp: (anonymous namespace)::saved_argv", "the program's arguments"},
    {"diag.cpp: open_standard_descriptors()::registered", "the end-of-process check, registered once"},
    {"condition_frames", "the standard streams' failure handler, installed once"},
    {"default_stream_flags", "the program's stream policy"},
    {"active_command_line", "a route upward"},
    {"buffer.cpp: (anonymous namespace)::volume_routes", "a route upward"},
    // Facts of the process, learned once: its ids and host name, the calls
    // its kernel lacks, what its privileges refuse.
    {"beneath.cpp: (anonymous namespace)::walk_only", "openat2 missing"},
    {"beneath.cpp: (anonymous namespace)::no_fchmodat2", "fchmodat2 missing"},
    {"beneath.cpp: (anonymous namespace)::no_empty_path_times", "times through O_PATH refused"},
    {"beneath.cpp: (anonymous namespace)::empty_path_links_refused", "links of a descriptor refused"},
    {"volhdr.cpp: (anonymous namespace)::host_name()::asked", "the host name"},
    {"volhdr.cpp: (anonymous namespace)::host_name()::host", "the host name"},
    {"beneath.cpp: guard variable for new_file_status(fs_place const*, unsigned int, bool, stat*)::owner",
     "the effective user id"},
    {"beneath.cpp: guard variable for (anonymous namespace)::learn(int, (anonymous "
     "namespace)::dir_facts*)::own_group",
     "the effective group id"},
    {"vesk_unix.cpp: guard variable for (anonymous namespace)::still_run_owned(file_info const*, stat "
     "const*)::own",
     "the effective user id"},
    // Texts emptied that keep the room they grew.
    {"beneath.cpp: (anonymous namespace)::kept", "its directory's text keeps its room"},
    {"beneath.cpp: (anonymous namespace)::last_opened", "its directory's text keeps its room"},
    {"volinfo.cpp: (anonymous namespace)::adopted_texts", "texts of the volume record, emptied"},
    // Scratch buffers, written before every read.
    {"append.cpp: scan_to_archive_end()::name", "scratch"},
    {"append.cpp: scan_to_archive_end()::lname", "scratch"},
    {"list.cpp: list_archive()::name", "scratch"},
    {"list.cpp: list_archive()::lname", "scratch"},
    {"list.cpp: list_archive()::block", "scratch"},
    {"listline.cpp: (anonymous namespace)::listing_uid_text", "scratch"},
    {"listline.cpp: (anonymous namespace)::listing_gid_text", "scratch"},
    {"new_name_buf", "scratch"},
    {"subst.cpp: (anonymous namespace)::link_target_buf", "scratch"},
    {"object.cpp: (anonymous namespace)::link_target", "scratch"},
    {"fetchdir.cpp: fetchdir_fd(int, int*, int*, unsigned long**)::block", "scratch"},
};

bool is_allowed(const std::string &name)
{
    for (const allowed_row &row : allowed)
        if (name == row.name)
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
    for (const char *d : {"out", "out2", "out3", "out4", "out5"})
        harness::make_dir(t / d);
}

struct step {
    const command_line *line;
    std::vector<std::string> words;
    bool named_files;  // extracted files made under names of their own first
};

// Every operation of the command lines, and the roads that keep state for a
// run: long names, compressed, sparse, multivolume and cpio archives, a name
// list, exclusions, substitutions, files made under names of their own.
const step steps[] = {
    {&welmot_line, {"--create", "-f", "a.tar", "dir"}, false},
    {&welmot_line, {"--list", "-v", "-f", "a.tar"}, false},
    {&welmot_line, {"--extract", "-f", "a.tar", "-C", "out"}, false},
    {&welmot_line, {"--append", "-f", "a.tar", "extra"}, false},
    {&welmot_line, {"--update", "-f", "a.tar", "dir"}, false},
    {&welmot_line, {"--compare", "-f", "a.tar"}, false},
    {&welmot_line, {"--extract", "-f", "a.tar", "-C", "out5"}, true},
    {&welmot_line, {"--create", "-H", "pax", "-f", "p.tar", "dir", "long"}, false},
    {&welmot_line, {"--list", "-v", "-f", "p.tar"}, false},
    {&welmot_line, {"--list", "-f", "a.tgz"}, false},
    {&welmot_line, {"--create", "-f", "t.tar", "-T", "names"}, false},
    {&welmot_line, {"--create", "-f", "e.tar", "--exclude", "sub", "dir"}, false},
    {&welmot_line, {"--create", "-S", "-f", "s.tar", "sparse"}, false},
    {&welmot_line, {"--extract", "-S", "-f", "s.tar", "-C", "out2"}, false},
    {&welmot_line,
     {"--create", "-M", "-H", "xustar", "-L", "20", "-F", "true", "-f", "v1", "-f", "v2", "-f", "v3", "-f",
      "v4", "big"},
     false},
    {&welmot_line,
     {"--extract", "-M", "-F", "true", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4", "-C", "out3"},
     false},
    {&welmot_line, {"--create", "-H", "crc", "-f", "c.cpio", "dir"}, false},
    {&welmot_line, {"--list", "-v", "-f", "c.cpio"}, false},
    {&welmot_line, {"--extract", "-f", "c.cpio", "-C", "out4"}, false},
    {&ronth_line, {"-w", "-f", "r.pax", "-s", ",^dir,renamed,", "dir"}, false},
    {&ronth_line, {"-r", "-v", "-f", "r.pax"}, false},
    {&ronth_line, {"-r", "-f", "r.pax", "-s", ",^renamed,again,"}, false},
};

}  // namespace

TEST(RunSnapshot, OperationsInProcessLeaveNothingAfterTheReset)
{
    std::string source = VESK_SOURCE_DIR;
    std::vector<std::string> folders = {source + "/support", source + "/engine", source + "/frontends"};
    std::vector<data_snapshot::object> before = data_snapshot::take(folders);
    ASSERT_FALSE(before.empty()) << "the test binary's symbol table was not read";

    harness::temp_dir t;
    make_tree(t);
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    for (const step &s : steps) {
        if (s.words.back() == "a.tgz" && harness::shell("gzip -c a.tar >a.tgz 2>/dev/null") != 0)
            continue;  // no gzip here
        if (s.named_files)
            extract_force_named_files(true);
        run_result r = run_in_process(*s.line, s.words);
        std::string said = s.line->name;
        for (const std::string &w : s.words)
            said += " " + w;
        EXPECT_EQ(r.status, 0) << said << ":\n" << r.err;
    }
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);

    std::string left;
    for (const std::string &name : data_snapshot::changed_since(before))
        if (!is_allowed(name))
            left += "  " + name + "\n";
    EXPECT_TRUE(left.empty()) << "changed by the operations and not cleared by the resets:\n" << left;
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
