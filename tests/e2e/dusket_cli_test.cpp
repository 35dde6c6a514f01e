// The cpio command line of dusket, run as a program: its texts, the command
// selection, every refusal with its message, order and status, bad options,
// and tar-name bundles. These runs end before an archive is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

// The first line of the short usage and of the -help and -xhelp texts; several checks below use
// rfind(text, 0) == 0 to test that standard error starts with it.
const std::string usage_head = "Usage:\tdusket cmd [options] file1 ... filen\n";
// The closing text shared by the short usage and the -help text, so the -help check below can end
// with it.
const std::string trailer = "\nFor a more complete user interface use the tar type command interface.\n"
                            "See 'man vesk'. The dusket command is more or less limited to the\n"
                            "SUSv2 standard cpio command line interface.\n";
// The full short usage that follows the diagnostic lines of every refusal; refusal rows compare
// standard error against diag(lines) plus this text exactly.
const std::string usage_text = usage_head +
                               "\nUse\tdusket -help\n"
                               "and\tdusket -xhelp\n"
                               "to get a list of valid cmds and options.\n"
                               "\nUse\tdusket -H help\n"
                               "to get a list of valid archive header formats.\n" +
                               trailer;

// Prefixes each line with the program name and ends it with a newline, e.g. {"a", "b"} gives
// "dusket: a\ndusket: b\n"; an empty vector gives an empty string.
std::string diag(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "dusket: " + l + "\n";
    return out;
}

// A run accepted by the command line gets as far as opening this archive.
const std::string missing = "/nonexistent-dir/archive.cpio";
// A run counts as accepted when it fails only at opening the archive: because the directory does
// not exist, the status is ENOENT and nothing is read or written.
bool opened_missing(const run_result &r)
{
    return r.status == ENOENT && r.err.find("Cannot open '" + missing + "'.\n") != std::string::npos;
}

}  // namespace

TEST(DusketTexts, UsageHelpExtendedHelpAndVersion)
{
    // With no arguments at all the run is refused like any other: status 255, the missing-command
    // line, then the usage.
    auto usage = run_program("dusket", {});
    EXPECT_EQ(usage.status, 255);
    EXPECT_EQ(usage.err, diag({"Missing command, one of -i, -o or -p must be specified."}) + usage_text);

    auto help = run_program("dusket", {"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    // Only the start of the help text is fixed here; its end and its line count are checked
    // separately below.
    EXPECT_EQ(help.err.rfind(usage_head + "Cmd:\n\t-o\t\tCopy out (write files to an archive)\n", 0), 0u)
        << help.err;
    const std::string help_end =
        "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n"
        "\nAll options marked with (*) are not defined by SUSv2 nor by SVr4.\n"
        "All options marked with (+) are SVr4 extensions.\n"
        "\nThe -c option is compatible to SVr4 cpio and thus is equivalent to -Hasc.\n"
        "If you like the archive type from SUSv2 cpio -c, use -Hcpio instead.\n" +
        trailer;
    // Guards the substr below, which would throw out_of_range if the help text were shorter than
    // its expected end.
    ASSERT_GE(help.err.size(), help_end.size());
    EXPECT_EQ(help.err.substr(help.err.size() - help_end.size()), help_end);
    EXPECT_NE(help.err.find("\t-k\t\t(+) inore errors - skip corrupt data\n"), std::string::npos);
    // Each newline counts one line, empty lines included; the trailer alone gives four of them,
    // its leading empty line among them.
    size_t lines = 0;
    for (char c : help.err)
        lines += c == '\n';
    EXPECT_EQ(lines, 44u + 2u + 4u);  // 44 lines, two of them after an empty one, then the trailer

    // The double-dash spelling is accepted as well, and the extended help is compared in full.
    auto xhelp = run_program("dusket", {"--xhelp"});
    EXPECT_EQ(xhelp.status, 0);
    EXPECT_EQ(xhelp.err, usage_head +
                             "Extended options:\n"
                             "\t-debug\t\tprint additional debug messages\n"
                             "\txdebug=#,xd=#\tset extended debug level\n"
                             "\t-/\t\tdon't strip leading '/'s from file names\n"
                             "\t-..\t\tdon't skip filenames that contain '..' in non-interactive extract\n"
                             "\t-secure-links\tdon't extract links that start with '/' or contain '..'\n"
                             "\t-acl\t\thandle access control lists\n"
                             "\t-xfflags\thandle extended file flags\n"
                             "\tbs=#\t\tset (output) block size to #\n"
                             "\t-no-fsync\tdo not call fsync() for each extracted file (may be dangerous)\n"
                             "\t-time\t\tprint timing info\n"
                             "\t-no-statistics\tdo not print statistics\n"
                             "\t-numeric\tdon't use user/group name from tape\n"
                             "\nAll options above are not defined by SUSv2 nor by SVr4.\n");

    auto version = run_program("dusket", {"-version"});
    EXPECT_EQ(version.status, 0);
    // The version goes to standard output, and only its prefix is fixed so that the version number
    // itself can change.
    EXPECT_EQ(version.out.rfind("dusket: vesk ", 0), 0u) << version.out;

    // Asking for the header type list is a successful run, printed to standard error.
    auto types = run_program("dusket", {"-i", "-H", "help"});
    EXPECT_EQ(types.status, 0);
    EXPECT_EQ(types.err.rfind("Header types:\n", 0), 0u);
    // An unknown type is a refusal: status 255, its message, then the list of types instead of the
    // usage.
    auto bad_type = run_program("dusket", {"-o", "-H", "foo"});
    EXPECT_EQ(bad_type.status, 255);
    EXPECT_EQ(bad_type.err.rfind("Illegal header type 'foo'.\nHeader types:\n", 0), 0u);

    // Help comes before the command selection and the refusals.
    for (auto args :
         {std::vector<std::string>{"-i", "-o", "-help"}, std::vector<std::string>{"-l", "-xhelp"}})
        EXPECT_EQ(run_program("dusket", args).status, 0) << testing::PrintToString(args);
}

TEST(DusketRefusals, EachWithItsMessage)
{
    // The refusal given when two of the underlying commands are selected together, e.g. -i with
    // -A, or -p with -A.
    const std::string too_many_engine =
        "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.";
    // A command line and the diagnostic lines it must print, each without the "dusket: " prefix
    // that diag adds.
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } rows[] = {
        {{"-t"}, {"Missing command, one of -i, -o or -p must be specified."}},
        {{"-A", "-O", "x"}, {"Missing command, one of -i, -o or -p must be specified."}},
        {{"-i", "-o"}, {"Too many commands, only one of -i -o or -p is allowed."}},
        {{"-o", "-p", "d"}, {"Too many commands, only one of -i -o or -p is allowed."}},
        {{"-i", "-b"}, {"Unsupported option -b."}},
        {{"-i", "-B", "-C", "10240"}, {"Only one of -B -C."}},
        {{"-i", "-C", "4g"}, {"Blocksize used with -C too large."}},
        {{"-o", "-c", "-H", "odc"}, {"Only one of -c -H."}},
        {{"-i", "-l"}, {"Unsupported option -l."}},
        {{"-i", "-M", "next tape"}, {"Unsupported option -M."}},
        {{"-i", "-R"}, {"Unsupported option -R."}},
        {{"-i", "-s"}, {"Unsupported option -s."}},
        {{"-i", "-S"}, {"Unsupported option -S."}},
        {{"-i", "-6"}, {"Unsupported option -6."}},
        {{"-i", "-@"}, {"Unsupported option -@."}},
        {{"-i", "-V"}, {"Unsupported option -V."}},
        // refused also behind file arguments
        {{"-i", "pattern", "-M", "msg"}, {"Unsupported option -M."}},
        // the common checks
        {{"-i", "-C", "1000"}, {"Invalid block size 1000."}},
        {{"-i", "bs=1000"}, {"Invalid block size 1000."}},
        {{"-p", "dir"}, {"Need fifo for -copy mode."}},
        {{"-o", "-t"}, {"Need fifo for -copy mode."}},
        {{"-i", "-A"}, {too_many_engine}},
        {{"-p", "-A", "dir"}, {too_many_engine}},
        // bad words
        {{"-i", "-x"}, {"Bad Option: -x."}},
        {{"-i", "--bogus"}, {"Bad Option: --bogus."}},
        {{"-i", "-C", "12q"}, {"Bad Option: 12q."}},
        {{"-i", "-E"}, {"Bad Option: -E."}},
        {{"-i", "bs=5G"}, {"Value 5368709120 is too large for data type 'long'.", "Bad Option: bs=5G."}},
        {{"-i", "-C", "99999999999999999999"}, {"Bad Option: 99999999999999999999."}},
    };
    // Every row must end with status 255 and print exactly its lines and then the usage, e.g.
    // {"-i", "-b"} gives "dusket: Unsupported option -b.\n" followed by usage_text.
    for (const row &r : rows) {
        auto res = run_program("dusket", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err, diag(r.lines) + usage_text) << testing::PrintToString(r.args);
    }
}

TEST(DusketRefusals, FirstOneDecides)
{
    // A command line that breaks several rules, and the one message that must come first.
    struct row {
        std::vector<std::string> args;
        std::string first;
    } rows[] = {
        {{"-i", "-o", "-b", "--bogus"}, "Bad Option: --bogus."},
        {{"-i", "-o", "-b"}, "Too many commands, only one of -i -o or -p is allowed."},
        {{"-i", "-b", "-B", "-C", "512"}, "Unsupported option -b."},
        {{"-i", "-B", "-C", "512", "-c", "-H", "odc"}, "Only one of -B -C."},
        {{"-o", "-c", "-H", "odc", "-l"}, "Only one of -c -H."},
        {{"-i", "-V", "-@", "-6", "-S", "-s", "-R", "-M", "x", "-l"}, "Unsupported option -l."},
        {{"-i", "-V", "-R", "-M", "x"}, "Unsupported option -M."},
        {{"-i", "-V", "-6", "-S"}, "Unsupported option -S."},
        {{"-i", "-V", "-@"}, "Unsupported option -@."},
        {{"-i", "-V", "-C", "1000"}, "Unsupported option -V."},
    };
    // Only the first diagnostic line is checked, so the rows fix the order in which the checks
    // run: bad words, then the number of commands, -b, -B with -C, -c with -H, -l, -M, -S, -@, -V,
    // and last the common checks such as the block size.
    for (const row &r : rows) {
        auto res = run_program("dusket", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err.rfind("dusket: " + r.first + "\n", 0), 0u) << res.err;
    }
}

TEST(DusketCommands, AcceptedCommandLinesOpenTheArchive)
{
    // Each of these lines passes every check, including -C 0 and -B together with bs=20k, and so
    // reaches the open of the missing archive.
    for (auto args :
         {std::vector<std::string>{"-i", "-I", missing}, std::vector<std::string>{"-it", "-I", missing},
          std::vector<std::string>{"-i", "-v", "-d", "-m", "-u", "pat*", "-I", missing},
          std::vector<std::string>{"-o", "-O", missing}, std::vector<std::string>{"-o", "-A", "-O", missing},
          std::vector<std::string>{"-o", "-c", "-a", "-O", missing},
          std::vector<std::string>{"-o", "-H", "crc", "-E", "list", "-O", missing},
          std::vector<std::string>{"-i", "-B", "bs=20k", "-I", missing},
          std::vector<std::string>{"-i", "-C", "0", "-I", missing}}) {
        auto res = run_program("dusket", args);
        EXPECT_TRUE(opened_missing(res)) << testing::PrintToString(args) << "\n" << res.err;
    }
}

TEST(DusketCommands, InteractiveRenamingNeedsTheTerminal)
{
    // errno is saved at once, because close and the test macros may change it before it is used.
    int tty = open("/dev/tty", O_RDONLY);
    int tty_errno = errno;
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "a terminal is available";
    }
    auto res = run_program("dusket", {"-i", "-r", "-I", missing});
    // Without a terminal, the run's status is the errno from its own failed open of /dev/tty,
    // which is expected to match the errno of the open above.
    EXPECT_EQ(res.status, tty_errno);
    EXPECT_EQ(res.err, "dusket: " + std::string(strerror(tty_errno)) + ". Cannot open '/dev/tty'.\n");
}

TEST(DusketBundles, UnderATarName)
{
    // Run under the name tar, a first word without a dash is read as a bundle of option letters.
    run_options tar;
    tar.argv0 = "tar";
    // "itv" is read as -i -t -v, so the run gets as far as opening the archive.
    auto list = run_program("dusket", {"itv", "-I", missing}, tar);
    EXPECT_TRUE(opened_missing(list)) << list.err;
    // -x has no entry here.
    auto x = run_program("dusket", {"xv"}, tar);
    EXPECT_EQ(x.status, 255);
    // The message carries the name the program was run under, so it starts with "tar:" here.
    EXPECT_EQ(x.err.rfind("tar: Bad Option: -x.\n", 0), 0u) << x.err;
    auto q = run_program("dusket", {"iq"}, tar);
    EXPECT_EQ(q.status, 255);
    // A letter that has no meaning in a bundle is refused, and the usage is printed under the tar
    // name as well.
    EXPECT_EQ(q.err.rfind("tar: Illegal option 'q' for compat mode.\nUsage:\ttar cmd", 0), 0u) << q.err;
    // A first word with "-" is an option word on this command line.
    auto dash = run_program("dusket", {"-itv", "-I", missing}, tar);
    EXPECT_TRUE(opened_missing(dash)) << dash.err;
    // Under its own name nothing is converted.
    auto own = run_program("dusket", {"itv"});
    // Under its own name "itv" is only a file argument, so no command is selected and the run is
    // refused with the missing-command line.
    EXPECT_EQ(own.err.rfind(diag({"Missing command, one of -i, -o or -p must be specified."}), 0), 0u)
        << own.err;
}
