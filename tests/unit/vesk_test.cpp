// The entry module's services and the common option checks. Every case that
// changes the option state runs in a forked child (a death test), so the
// parent's state stays at its defaults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

// After the engine headers: it defines a BLOCK_SIZE macro of its own.
#include <sys/mount.h>

// The command line the engine calls: its usage text is one word.
static void test_usage(int status)
{
    // The matchers in this file expect "USAGE" as the last line of standard error whenever a
    // refusal prints the usage. The status passed in becomes the exit code, 255 in the cases
    // below.
    fputs("USAGE\n", stderr);
    exit(status);
}
// Only the name "test", the empty string and the usage function are filled in; every other pointer
// stays null.
static const command_line test_command_line = {"test",  "",      nullptr, nullptr, test_usage,
                                               nullptr, nullptr, nullptr, nullptr, nullptr};
// The comma expression runs during static initialization, so active_command_line points at
// test_command_line before any test starts. The bool exists only to carry that assignment.
static const bool test_command_line_set = (active_command_line = &test_command_line, true);

namespace {

// The table shared by the parsing tests: the common entries plus the single-letter entries after
// them. In the rows below, -f and -C each take the next word as their value.
const char sample_table[] = COMMON_OPTION_ENTRIES ",c,t,x,d,f&,T*,v+,?";

using rtest::words;

// The text as a regular expression that matches it literally.
std::string regex_escape(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        // Every regex metacharacter gets a backslash, so "1000." becomes "1000\." and a message
        // matches only literally.
        if (strchr(".[]()*+?{}|^$\\", ch))
            out += '\\';
        out += ch;
    }
    return out;
}

// Runs body in a child; the child exits 0 when body returns true.
void expect_in_child(const std::function<bool()> &body, const std::string &what)
{
    // EXPECT_EXIT forks, so whatever body changes stays in the child. The empty pattern accepts
    // any standard error, so only exit code 0 counts.
    EXPECT_EXIT(exit(body() ? 0 : 1), testing::ExitedWithCode(0), "") << what;
}

}  // namespace

TEST(CountFileArgs, CountsEveryStopAndLeavesTheVectorAlone)
{
    // count is the number of stops: words that are neither options nor option values. {"-C",
    // "dir", "a", "bs=20", "b"} gives 2 because "dir" belongs to -C and "bs=20" is an option word.
    // In the last row the unknown "--nope" also counts, giving 2.
    struct row {
        std::vector<std::string> args;
        int count;
    } rows[] = {
        {{}, 0},
        {{"-c", "-v"}, 0},
        {{"a", "b"}, 2},
        {{"-c", "a", "-v", "b", "-f", "x", "c"}, 3},
        {{"-C", "dir", "a", "bs=20", "b"}, 2},
        {{"--", "-v", "a"}, 2},      // "--" protects the next word
        {{"-c", "--nope", "a"}, 2},  // a bad word is a stop as well
    };
    for (row &r : rows) {
        words w(r.args);
        char **before = w.argv();
        // The argv pointer is compared before and after the call, so count_file_args may only read
        // the words and must never step past them.
        EXPECT_EQ(count_file_args(w.argc(), w.argv(), sample_table), r.count)
            << testing::PrintToString(r.args);
        EXPECT_EQ(w.argv(), before);
    }
}

TEST(TakeDirArg, TakesTheDirectoriesBeforeTheNextFileArgument)
{
    struct row {
        std::vector<std::string> args;
        const char *dir;   // directory afterwards
        const char *next;  // word at the position afterwards (null: end)
    } rows[] = {
        {{"a"}, "old", "a"},
        {{"-C", "d1", "a"}, "d1", "a"},
        {{"-C", "d1", "-C", "d2", "a"}, "d2", "a"},  // the last one wins
        {{"-C", "d1", "-v", "a"}, "d1", "a"},
        {{"-v", "-C", "d1", "a"}, "d1", "a"},
        {{"-C", "d1"}, "d1", nullptr},
        // a device digit (the catch-all entry) before or after the directory
        {{"-5", "-C", "d1", "a"}, "d1", "a"},
        {{"-C", "d1", "-5", "a"}, "d1", "a"},
        // a word after "--" is a file argument, whatever it looks like
        {{"--", "-v"}, "old", "-v"},
        {{"--", "-C", "d1"}, "old", "-C"},
        {{"-C", "d1", "--", "-x"}, "d1", "-x"},
        {{"-C", "d1", "-v", "--", "-f"}, "d1", "-f"},
    };
    for (row &r : rows) {
        expect_in_child(
            [&] {
                // Set in the child, so the parent's globals keep their defaults.
                opt_option_table = sample_table;
                words w(r.args);
                int argc = w.argc();
                char **argv = w.argv();
                // "old" stays when no -C is taken, which the first row expects.
                const char *dir = "old";
                int result = take_dir_arg(&argc, &argv, &dir);
                // At the end argc must be 0; otherwise *argv must be the expected next word. The
                // result must be 1 exactly when a word remains.
                bool at = r.next ? (argc > 0 && strcmp(*argv, r.next) == 0) : argc == 0;
                return strcmp(dir, r.dir) == 0 && at && result == (r.next ? 1 : 0);
            },
            testing::PrintToString(r.args));
    }
}

// The walk over the name arguments of a listing or extraction: each name with
// the "-C" directory in force before it; names after "--" are taken as they are.
TEST(NextNameArg, NamesCarryTheirDirectoryAndKeepProtectedWords)
{
    struct row {
        std::vector<std::string> args;
        const char *directory;  // opt_directory as the parse left it
        const char *names;      // "name@dir ..." in walk order
    } rows[] = {
        {{"-t", "a", "-v", "b", "--", "-x", "c"}, nullptr, "a@- b@- -x@- c@-"},
        {{"-t", "a", "-C", "d", "b", "--", "-x", "c"}, "d", "a@- b@d -x@d c@d"},
        {{"-C", "d", "-t", "--", "-C", "e", "f"}, "d", "-C@d e@d f@d"},
        {{"-t", "-C", "d", "--"}, "d", ""},
    };
    for (row &r : rows) {
        expect_in_child(
            [&] {
                opt_option_table = sample_table;
                // current_dir_arg is cleared so that a name before any -C shows '-'. In the second
                // row, "a" shows '-' even though the parse left "d".
                opt_directory = r.directory;
                current_dir_arg = nullptr;
                words w(r.args);
                int argc = w.argc();
                char **argv = w.argv();
                std::string names;
                // Each call that returns 1 leaves *argv at a name and current_dir_arg at the
                // directory in force. The loop then steps past the name itself before the next
                // call.
                while (next_name_arg(&argc, &argv) == 1) {
                    names += std::string(names.empty() ? "" : " ") + *argv + "@" +
                             (current_dir_arg ? current_dir_arg : "-");
                    argc--;
                    argv++;
                }
                // Printed in the child so that a mismatch shows the walk's actual result in the
                // death-test failure text.
                if (names != r.names)
                    fprintf(stderr, "got '%s'\n", names.c_str());
                return names == r.names;
            },
            testing::PrintToString(r.args));
    }
}

TEST(TakeDirArg, ADirectoryAfterAnotherOptionIsBadlyPlaced)
{
    // Set before EXPECT_EXIT, so the forked child inherits it.
    opt_option_table = sample_table;
    for (const char *between : {"-v", "-5"}) {
        words w({"-C", "d1", between, "-C", "d2", "a"});
        int argc = w.argc();
        char **argv = w.argv();
        const char *dir = nullptr;
        // A second -C after -v or after a device digit ends the program with status 255, the
        // message and the usage.
        EXPECT_EXIT(take_dir_arg(&argc, &argv, &dir), testing::ExitedWithCode(255),
                    ": Badly placed Option: -C.\nUSAGE\n$")
            << between;
    }
}

// One run of check_common_options: state set up by setup, then the checks
// with the given arguments.
struct check_case {
    const char *name;
    std::function<void()> setup;
    // Passed to check_common_options in this order. Device -1 is the value for no device digit,
    // and record_size 0 means none was given.
    int old_tar = 0, keep_recursion = 0, use_tape = 0, device = -1, no_fifo = 0;
    int64_t record_size = 0;
};

static void run_checks(const check_case &c)
{
    // Done before setup, so a case can clear the archive again, as the TAPE rows do.
    opt_archive_names[0] = "arch";  // most cases name an archive
    opt_archive_count = 1;
    c.setup();
    check_common_options(c.old_tar, c.keep_recursion, c.use_tape, c.device, c.no_fifo, c.record_size);
}

TEST(CommonChecks, RefusalsPrintTheMessageAndTheUsage)
{
    // message is matched after ": " and before the usage line. Traces: "two sizes" sets bs= and a
    // record size together; "record too big" passes 1 << 32 bytes; "odd size" 1000 is no multiple
    // of 512; "negative size" -512 is reported as -1 blocks; "tiny tape" gives 1024 bytes under
    // 512-byte blocks, two blocks against the three required.
    struct row {
        check_case c;
        const char *message;
    } rows[] = {
        {{"two commands", [] { opt_create = opt_extract = 1; }},
         "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed."},
        {{"three commands", [] { opt_create = opt_list = opt_diff = 1; }},
         "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed."},
        {{"no command", [] {}}, "Missing command, must specify -x -c -u -r -t -copy -n or -diff."},
        {{"create and list", [] { opt_create = opt_list = 1; }}, "Need fifo for -copy mode."},
        {{"copy and diff", [] { opt_copy = opt_diff = 1; }}, "Need fifo for -copy mode."},
        {{"nullout", [] { opt_list = opt_nullout = 1; }}, "-nullout only makes sense in create mode."},
        {{"dirslash", [] { opt_create = opt_no_dirslash = 1; }, 1},
         "-no-dirslash cannot be used with the old tar format"},
        {{"diffopts",
          [] {
              opt_list = 1;
              opt_diffopts = 1;
          }},
         "diffopts= only makes sense with -diff"},
        {{"two sizes",
          [] {
              opt_list = 1;
              opt_block_size = 10240;
          },
          0, 0, 0, -1, 0, 10240},
         "Only one of blocks= b= bs=."},
        {{"record too big", [] { opt_list = 1; }, 0, 0, 0, -1, 0, 1LL << 32},
         "Blocksize used with blocks= or b= too large."},
        {{"odd size",
          [] {
              opt_list = 1;
              opt_block_size = 1000;
          }},
         "Invalid block size 1000."},
        {{"negative size",
          [] {
              opt_list = 1;
              opt_block_size = -512;
          }},
         "Invalid block size -1 blocks."},
        {{"odd tape",
          [] {
              opt_list = 1;
              opt_tape_size = 1000;
          }},
         "Invalid tape size 1000."},
        {{"tiny tape",
          [] {
              opt_list = 1;
              opt_block_size = 512;
              opt_tape_size = 1024;
          }},
         "Tape size must be at least 3 blocks."},
        {{"keep and refresh", [] { opt_extract = opt_keep_old_files = opt_refresh_old_files = 1; }},
         "Cannot use -keep-old-files and -refresh-old-files together."},
        {{"link kinds", [] { opt_create = opt_hardlinks = opt_symlinks = 1; }},
         "Only one of -copylinks -hardlinks -symlinks."},
    };
    for (row &r : rows) {
        EXPECT_EXIT(run_checks(r.c), testing::ExitedWithCode(255),
                    ": " + regex_escape(r.message) + "\nUSAGE\n$")
            << r.c.name;
    }
}

TEST(CommonChecks, FatalErrorsHaveNoUsageText)
{
    // These messages end the program with status 255 but print no usage line, so each pattern ends
    // right after its message.
    check_case bad_env{"fifo env", [] {
                           opt_list = 1;
                           setenv("VESK_FIFOSIZE", "12q", 1);
                       }};
    EXPECT_EXIT(run_checks(bad_env), testing::ExitedWithCode(255), ": Bad fifo size environment '12q'.\n$");
    check_case dump{"dump", [] {
                        opt_create = 1;
                        opt_dump_level = 100;
                    }};
    EXPECT_EXIT(run_checks(dump), testing::ExitedWithCode(255), "Illegal dump level, use 0..99\n$");
    check_case dump_fs{"dump fs", [] {
                           opt_create = 1;
                           opt_dump_level = 0;
                       }};
    EXPECT_EXIT(run_checks(dump_fs), testing::ExitedWithCode(255), "A dump needs the -M option.\n$");
}

TEST(CommonChecks, DerivedSettings)
{
    // expect runs in the same child after the checks. bs=10240 gives 10240 / 512 = 20 blocks, a
    // record size of 4096 gives 8, and with neither the default is 20. A 10-block tape is below
    // one 20-block record and drops to 0; a 50-block tape ends as 40, two whole 20-block records.
    // The two diff masks are compared as unsigned 32-bit values, and the dump case differs from
    // the plain one.
    struct row {
        check_case c;
        std::function<bool()> expect;
    } rows[] = {
        {{"bs gives blocks",
          [] {
              opt_list = 1;
              opt_block_size = 10240;
          }},
         [] { return opt_blocks == 20 && opt_block_size == 10240; }},
        {{"record size", [] { opt_list = 1; }, 0, 0, 0, -1, 0, 4096},
         [] { return opt_blocks == 8 && opt_block_size == 4096; }},
        {{"default blocks", [] { opt_list = 1; }},
         [] { return opt_blocks == 20 && opt_block_size == 10240; }},
        {{"tape below a record",
          [] {
              opt_list = 1;
              opt_tape_size = 10 * 512;
          }},
         [] { return opt_tape_size == 0; }},
        {{"tape rounded",
          [] {
              opt_list = 1;
              opt_new_volume_script = "s";
              opt_tape_size = 50 * 512;
          }},
         [] { return opt_tape_size == 40; }},
        {{"update is creation", [] { opt_update = 1; }},
         [] { return opt_create == 1 && opt_use_fifo == 0 && opt_forced_header_type == hdrtype; }},
        {{"old tar", [] { opt_create = 1; }, 1},
         [] { return opt_forced_header_type == 2 && hdrtype == 2 && opt_old_tar == 1; }},
        {{"H=tar is old tar",
          [] {
              opt_create = 1;
              opt_forced_header_type = -2;
          }},
         [] { return opt_old_tar == 1 && hdrtype == -2; }},
        {{"listing keeps the named type",
          [] {
              opt_list = 1;
              opt_forced_header_type = 9;
          }},
         [] { return opt_forced_header_type == 9 && hdrtype == 6; }},
        {{"diff default set", [] { opt_diff = 1; }}, [] { return (uint32_t)opt_diffopts == 0xfffaffffu; }},
        {{"diff default of a dump",
          [] {
              opt_diff = 1;
              opt_dump_level = 0;
              opt_one_file_system = 1;
          }},
         [] { return (uint32_t)opt_diffopts == 0xfffeffffu; }},
        {{"list file, no recursion",
          [] {
              opt_create = 1;
              opt_files_from = "l";
          }},
         [] { return opt_no_recursion == 1; }},
        {{"list file, keep recursion",
          [] {
              opt_create = 1;
              opt_files_from = "l";
          },
          0, 1},
         [] { return opt_no_recursion == 0; }},
        {{"acl", [] { opt_extract = opt_acl = 1; }}, [] { return opt_same_permissions == 1; }},
        {{"to stdout", [] { opt_extract = opt_to_stdout = opt_force_holes = 1; }},
         [] { return opt_force_holes == 0; }},
        {{"overwrite dirs", [] { opt_extract = opt_overwrite_dirs = opt_overwrite_top_dir = 1; }},
         [] { return opt_overwrite_dirs == 1 && opt_overwrite_top_dir == 0; }},
        {{"fifo env",
          [] {
              opt_list = 1;
              setenv("VESK_FIFOSIZE", "64k", 1);
          }},
         [] { return opt_fifo_size == 65536; }},
        {{"TAPE names the archive",
          [] {
              opt_list = 1;
              opt_archive_names[0] = nullptr;
              opt_archive_count = 0;
              setenv("TAPE", "/tape/x", 1);
          },
          0, 0, 1},
         [] { return strcmp(opt_archive_names[0], "/tape/x") == 0 && opt_archive_count == 1; }},
        {{"no TAPE without the flag",
          [] {
              opt_list = 1;
              opt_archive_names[0] = nullptr;
              opt_archive_count = 0;
              setenv("TAPE", "/tape/x", 1);
          }},
         [] { return strcmp(opt_archive_names[0], "-") == 0 && opt_archive_count == 1; }},
    };
    for (row &r : rows)
        expect_in_child(
            [&] {
                // Cleared in the child so that a value in the test process's own environment
                // cannot change the fifo size a case expects.
                unsetenv("VESK_FIFOSIZE");
                run_checks(r.c);
                return r.expect();
            },
            r.c.name);
}

TEST(CommonChecks, TerminalIsOpenedForQuestionsAndVolumes)
{
    // No test run has a controlling terminal to rely on: when /dev/tty cannot be
    // opened the program ends with the error number.
    FILE *tty = fopen("/dev/tty", "r");
    // Saved before fclose or anything else can change errno. Each child is expected to exit with
    // this same number.
    int tty_errno = errno;
    if (tty) {
        fclose(tty);
        GTEST_SKIP() << "a terminal is available";
    }
    // The unary + turns each capture-less lambda into a plain function pointer, so both share one
    // type and can form the initializer list.
    for (auto setup :
         {+[] { opt_extract = opt_interactive = 1; }, +[] { opt_create = opt_multi_volume = 1; }}) {
        check_case c{"tty", setup};
        // Both an interactive extraction and a multi-volume creation open /dev/tty; with no
        // terminal, the child exits with the errno from the failed open.
        EXPECT_EXIT(run_checks(c), testing::ExitedWithCode(tty_errno), "Cannot open '/dev/tty'.\n$");
    }
    check_case script{"script", [] {
                          opt_create = opt_multi_volume = 1;
                          opt_new_volume_script = "s";
                      }};
    // With a new-volume script the terminal is not opened, so opt_tty_file stays null even for a
    // multi-volume creation.
    expect_in_child(
        [&] {
            run_checks(script);
            return opt_tty_file == nullptr;
        },
        "script");
}

TEST(RefuseEmptyCreate, CountsNeededArguments)
{
    // Outside creation the call returns 1, and creating with one file argument also gives 1. A
    // list file makes zero arguments acceptable, with a result of 0. Creating with neither ends
    // the program.
    expect_in_child([] { return refuse_empty_create(0, 1) == 1; }, "not creating");
    expect_in_child(
        [] {
            opt_create = 1;
            return refuse_empty_create(1, 1) == 1;
        },
        "one file");
    expect_in_child(
        [] {
            opt_create = 1;
            opt_files_from = "list";
            return refuse_empty_create(0, 1) == 0;
        },
        "list file");
    // The braces make the assignment and the call one statement, which runs only in the death-test
    // child.
    EXPECT_EXIT(
        {
            opt_create = 1;
            refuse_empty_create(0, 1);
        },
        testing::ExitedWithCode(255), ": Will not create an empty archive.\nUSAGE\n$");
}

// The defaults file lives at a fixed path. These cases run in a child with a
// private mount namespace in which a temporary directory is bound over
// /etc/default; nothing outside the child sees it.
class DefaultsEntry : public testing::Test {
  protected:
    // Its path is bound over /etc/default, and enter writes the file named vesk into it.
    harness::temp_dir dir;

    void SetUp() override
    {
        // The shell probe tells whether this process may create a mount namespace at all. Without
        // one, every case here is skipped instead of failing.
        if (harness::shell("unshare -m true 2>/dev/null") != 0)
            GTEST_SKIP() << "no private mount namespace (needs root)";
    }
    bool enter(const std::string &content)
    {
        // Empty content writes no file, so the defaults file is then absent.
        if (!content.empty())
            harness::write_file(dir / "vesk", content);
        // unshare moves only the calling process into a new namespace, so enter must run in the
        // child. The recursive private remount keeps the bind from reaching the parent's mounts,
        // which is why it comes before the bind.
        return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(dir.path.c_str(), "/etc/default", nullptr, MS_BIND, nullptr) == 0;
    }
};

TEST_F(DefaultsEntry, EntryGivesArchiveBlocksAndVolumeSize)
{
    // Entries are read as device, block count and size. "archive0=/dev/fd0\t18 1440" gives 18
    // blocks and 1440 * 1024 / 512 = 2880 tape blocks. "5k 100" gives 5120 / 512 = 10 blocks and
    // 200. A tab separates fields as a space does. bs=, a tape length and TAPE each take
    // precedence over the entry, and TAPE replaces the whole entry.
    struct row {
        const char *name;
        std::function<void()> setup;
        int device;
        const char *archive;
        int blocks;
        uint64_t tape_blocks;
    } rows[] = {
        {"entry alone", [] {}, -1, "/dev/fd0", 18, 2880},
        {"device digit", [] {}, '5', "/dev/five", 10, 200},
        {"bs= wins", [] { opt_block_size = 10240; }, -1, "/dev/fd0", 20, 2880},
        {"tape length wins", [] { opt_tape_size = 90 * 1024; }, -1, "/dev/fd0", 18, 180},
        {"TAPE wins", [] { setenv("TAPE", "/tape/env", 1); }, -1, "/tape/env", 20, 0},
    };
    for (row &r : rows)
        expect_in_child(
            [&] {
                if (!enter("archive0=/dev/fd0\t18 1440\narchive5=/dev/five 5k 100\n"))
                    return false;
                unsetenv("TAPE");
                opt_list = 1;
                opt_new_volume_script = "next";  // no terminal needed for volumes
                r.setup();
                // use_tape is 1 and the device is the row's; device '5' selects the archive5
                // entry.
                check_common_options(0, 0, 1, r.device, 0, 0);
                return strcmp(opt_archive_names[0], r.archive) == 0 && opt_archive_count == 1 &&
                       opt_blocks == r.blocks && opt_tape_size == r.tape_blocks;
            },
            r.name);
}

TEST_F(DefaultsEntry, SolarisVariantReadsItsOwnFile)
{
    expect_in_child(
        [&] {
            // Written before enter, into the same directory, so both files appear under
            // /etc/default in the child.
            harness::write_file(dir / "tar", "archive0=/dev/solaris 20 0\n");
            if (!enter("archive0=/dev/vesk 20 0\n"))
                return false;
            unsetenv("TAPE");
            opt_list = 1;
            // archive_entry_file points the lookup at the other file; the archive must come from
            // it, and opt_no_missing_links must come out as 1 in this mode.
            archive_entry_file = "/etc/default/tar";
            toggle_link_report_as_tar = 1;
            opt_invoked_as_tar = 1;
            check_common_options(0, 0, 1, -1, 0, 0);
            return strcmp(opt_archive_names[0], "/dev/solaris") == 0 && opt_no_missing_links == 1;
        },
        "solaris");
}

TEST_F(DefaultsEntry, MissingEntryFallsBackToStandardStreams)
{
    // Three causes: no file at all, no archive0 entry, and an entry without its size field. Each
    // prints the not-found line, and the last two print a more specific line before it. All three
    // fall back to "-".
    struct row {
        const char *content;
        const char *first_line;  // before the not-found line, or empty
        int blocks;
    } rows[] = {
        {"", "", 20},
        {"archive1=/dev/x 20 0\n", "Missing or invalid 'archive0=' entry in /etc/default/vesk.\n", 20},
        {"archive0=/dev/x 18\n", "Size component missing in 'archive0=' entry in /etc/default/vesk.\n",
         18},  // the block size already taken stays
    };
    for (row &r : rows) {
        std::string expected = "Archive entry 0 not found in /etc/default/vesk. Using "
                               "stdin/stdout as archive.\n";
        // The first line is matched literally, and ".*: " skips whatever precedes the colon of the
        // not-found line.
        expected = *r.first_line ? regex_escape(r.first_line) + ".*: " + regex_escape(expected)
                                 : ": " + regex_escape(expected);
        // The exit code is fixed at 0, so the child reports its state through the "ok" line the
        // pattern requires; exit(3) marks a failed enter.
        EXPECT_EXIT(
            {
                if (!enter(r.content))
                    exit(3);
                unsetenv("TAPE");
                opt_list = 1;
                check_common_options(0, 0, 1, -1, 0, 0);
                bool ok =
                    strcmp(opt_archive_names[0], "-") == 0 && opt_blocks == r.blocks && opt_tape_size == 0;
                fputs(ok ? "ok\n" : "wrong state\n", stderr);
                exit(0);
            },
            testing::ExitedWithCode(0), expected + "ok\n$")
            << r.content;
    }
}

TEST_F(DefaultsEntry, BadBlockFieldEndsTheProgram)
{
    // Each field, used as the entry's block count, must end the program with status 255 and be
    // quoted in the message.
    for (const char *field : {"0", "1.", "100.", "-20", "4194304"}) {
        std::string entry = std::string("archive0=/dev/x ") + field + " 0\n";
        EXPECT_EXIT(
            {
                if (!enter(entry))
                    exit(3);
                unsetenv("TAPE");
                opt_list = 1;
                check_common_options(0, 0, 1, -1, 0, 0);
                exit(0);
            },
            testing::ExitedWithCode(255), "Invalid blocksize '" + regex_escape(field) + "'.\n$")
            << field;
    }
}

TEST_F(DefaultsEntry, FifoSizeFromTheDefaultsFile)
{
    expect_in_child(
        [&] {
            // The file asks for 1m but caps the size at 512k, so the fifo size comes out as 524288
            // bytes. VESK_FIFOSIZE is unset so the environment cannot override the file.
            if (!enter("VESK_FIFOSIZE=1m\nVESK_FIFOSIZE_MAX=512k\n"))
                return false;
            unsetenv("VESK_FIFOSIZE");
            opt_list = 1;
            check_common_options(0, 0, 0, -1, 0, 0);
            return opt_fifo_size == 524288;
        },
        "fifo");
}

TEST(SignalStatistics, SameLinesAndNumbersAsTheMainFlow)
{
    // A second volume with nothing on it yet: the rate is that of the current
    // volume (0), not of the total line; every line carries the program name.
    expect_in_child(
        [] {
            harness::temp_dir dir;
            std::string file = dir / "err";
            // Standard error is redirected to a file so that the output of the signal handler and
            // of the main flow can be read back and compared.
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0)
                return false;
            // own_pid is set to this process; the next test shows that with own_pid 0 the handler
            // prints nothing.
            own_pid = (int)getpid();
            opt_time = 1;
            archive_stats.blocksize = 10240;
            // Worked numbers: 100 blocks of 10240 bytes plus 1000 bytes is 1025000 bytes, and
            // 1025000 / 1024 = 1000.97k.
            archive_stats.total_blocks = 100;
            archive_stats.total_parts = 1000;
            gettimeofday(&starttime, nullptr);
            // The start is moved two seconds back so the elapsed time is not zero.
            starttime.tv_sec -= 2;
            on_sigquit(SIGQUIT);
            std::string from_signal = harness::read_file(file);
            print_statistics();
            fflush(stderr);
            // print_statistics appends to the same file, so its lines are whatever follows the
            // signal's output.
            std::string from_main = harness::read_file(file).substr(from_signal.size());
            // Only the elapsed time may differ between the two calls.
            std::regex elapsed("Total time [0-9]+\\.[0-9]{3}sec");
            std::string a = std::regex_replace(from_signal, elapsed, "Total time T");
            std::string b = std::regex_replace(from_main, elapsed, "Total time T");
            std::string expected = "?: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n"
                                   "?: Total 100 blocks + 1000 bytes (total of 1025000 bytes = "
                                   "1000.97k).\n"
                                   "?: Total time T (0 kBytes/sec)\n";
            if (a != expected || b != expected)
                fprintf(stdout, "signal:\n%smain:\n%s", a.c_str(), b.c_str());
            return a == expected && b == expected;
        },
        "statistics");
}

TEST(SignalStatistics, NothingBeforeTheBufferOrWithoutStatistics)
{
    for (int no_statistics : {0, 1})
        expect_in_child(
            [&] {
                harness::temp_dir dir;
                std::string file = dir / "err";
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, 2) < 0)
                    return false;
                // With no_statistics 0, own_pid 0 is the case before the buffer exists. With 1,
                // own_pid is set and only the option keeps the handler silent.
                own_pid = no_statistics ? (int)getpid() : 0;
                opt_no_statistics = no_statistics;
                on_sigquit(SIGQUIT);
                return harness::read_file(file).empty();
            },
            no_statistics ? "no statistics" : "no buffer");
}
