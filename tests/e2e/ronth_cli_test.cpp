// The POSIX pax command line of ronth, run as a program: its texts, the mode
// selection, every refusal with its message and status, bad options and
// values, and tar-name bundles. These runs end before an archive is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

// Every usage and help text starts with this line, checked as a prefix with rfind from position 0.
const std::string usage_head = "Usage:\tronth cmd [options] file1 ... filen\n";
// This ends the usage text and the -help output. The -xhelp output ends without it.
const std::string trailer = "\nFor a more complete user interface use the tar type command interface.\n"
                            "See 'man vesk'. The ronth command is more or less limited to the\n"
                            "POSIX standard pax command line interface.\n";
// Besides the two help options, this points to -x help for the header formats. Each refusal row
// with usage true expects this whole text after its own lines.
const std::string usage_text = usage_head +
                               "\nUse\tronth -help\n"
                               "and\tronth -xhelp\n"
                               "to get a list of valid cmds and options.\n"
                               "\nUse\tronth -x help\n"
                               "to get a list of valid archive header formats.\n" +
                               trailer;

// Prefixes each expected line with "ronth: " and ends it with a newline; an empty list gives an
// empty string.
std::string diag(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "ronth: " + l + "\n";
    return out;
}

const std::string missing = "/nonexistent-dir/archive.tar";
// True when the exit status is ENOENT and standard error names the fixed missing path; unlike
// pelkis, no other name is ever checked.
bool opened_missing(const run_result &r)
{
    return r.status == ENOENT && r.err.find("Cannot open '" + missing + "'.\n") != std::string::npos;
}

}  // namespace

TEST(RonthTexts, UsageHelpExtendedHelpAndVersion)
{
    // An unsupported option gives status 255, its line and the usage text.
    auto usage = run_program("ronth", {"-l"});
    EXPECT_EQ(usage.status, 255);
    EXPECT_EQ(usage.err, diag({"Unsupported option -l."}) + usage_text);

    // The help options take a single dash, as pax options do, and their text goes to standard
    // error with status 0.
    auto help = run_program("ronth", {"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err.rfind(usage_head + "Cmd:\n\t<none>\t\tlist named files from tape\n", 0), 0u)
        << help.err;
    const std::string help_end = "\t-X\t\tdo not descend mounting points\n"
                                 "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n"
                                 "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n"
                                 "\nAll options marked with (*) are not defined by POSIX.\n" +
                                 trailer;
    // Guards the substr below against a start position that would wrap around if the text were
    // shorter than its expected end.
    ASSERT_GE(help.err.size(), help_end.size());
    EXPECT_EQ(help.err.substr(help.err.size() - help_end.size()), help_end);
    EXPECT_NE(help.err.find("\t-s replstr\tApply ed like pattern substitution -s /old/new/gp on filenames\n"),
              std::string::npos);
    // Counts the newlines of the whole text, so any added or dropped line fails even when the head
    // and the tail match.
    size_t lines = 0;
    for (char c : help.err)
        lines += c == '\n';
    EXPECT_EQ(lines, 30u + 1u + 4u);  // 30 lines, one after an empty one, then the trailer

    auto xhelp = run_program("ronth", {"-xhelp"});
    EXPECT_EQ(xhelp.status, 0);
    EXPECT_EQ(
        xhelp.err.rfind(usage_head + "Extended options:\n\t-debug\t\tprint additional debug messages\n", 0),
        0u);
    const std::string xend = "\t-numeric\tdon't use user/group name from tape\n"
                             "\nAll options above are not defined by POSIX.\n";
    EXPECT_EQ(xhelp.err.substr(xhelp.err.size() - xend.size()), xend);  // no trailer

    auto version = run_program("ronth", {"-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ronth: vesk ", 0), 0u) << version.out;

    // -x help lists the header types on standard error with status 0. An unknown type given with
    // -w gives 255, its line and then the same list.
    auto types = run_program("ronth", {"-x", "help"});
    EXPECT_EQ(types.status, 0);
    EXPECT_EQ(types.err.rfind("Header types:\n", 0), 0u);
    auto bad_type = run_program("ronth", {"-w", "-x", "xyz"});
    EXPECT_EQ(bad_type.status, 255);
    EXPECT_EQ(bad_type.err.rfind("Illegal header type 'xyz'.\nHeader types:\n", 0), 0u);

    // -help and -version still end with status 0 after a refused -l or -o x.
    for (auto args :
         {std::vector<std::string>{"-l", "-help"}, std::vector<std::string>{"-o", "x", "-version"}})
        EXPECT_EQ(run_program("ronth", args).status, 0) << testing::PrintToString(args);
}

TEST(RonthRefusals, EachWithItsMessage)
{
    // Each row gives the arguments and the lines expected before the usage text; usage false marks
    // a refusal printed alone. -l wins over -o, and options after a pattern or file name are still
    // checked. -r with -w, apart or joined as -rw, is copy mode. -b 5g is 5 × 1073741824 =
    // 5368709120, and that value appears in the message.
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        bool usage = true;
    } rows[] = {
        {{"-l"}, {"Unsupported option -l."}},
        {{"-o", "x"}, {"SUSv2 / UNIX-98 does not specify any option for -o."}},
        {{"-l", "-o", "x"}, {"Unsupported option -l."}},
        // after file arguments as well
        {{"-r", "pattern", "-o", "x"}, {"SUSv2 / UNIX-98 does not specify any option for -o."}},
        {{"-w", "file", "-l"}, {"Unsupported option -l."}},
        // copy mode, with or without the names from standard input
        {{"-r", "-w", "dir"}, {"Need fifo for -copy mode."}},
        {{"-rw", "a", "dir"}, {"Need fifo for -copy mode."}},
        // bad words and values
        {{"-q"}, {"Bad Option: -q."}},
        {{"-B"}, {"Bad Option: -B."}},
        {{"-f"}, {"Bad Option: -f."}},
        {{"-r", "-p", "ex"}, {"Bad character 'x' in option '-p ex'.", "Bad Option: ex."}},
        {{"-b", "10q"}, {"Bad Option: 10q."}},
        {{"-b", "5g"}, {"Value 5368709120 is too large for data type 'long'.", "Bad Option: 5g."}},
        {{"-b", "1000"}, {"Invalid block size 1000."}},
        {{"-s", "/a/b/q"}, {"Bad substitute option 'q'."}, false},
        {{"-f", "-", "-f", "x"}, {"Cannot handle multi volume archives from/to stdin/stdout."}, false},
    };
    for (const row &r : rows) {
        auto res = run_program("ronth", r.args);
        // Every refusal exits with 255, and the whole standard error must match.
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err, diag(r.lines) + (r.usage ? usage_text : "")) << testing::PrintToString(r.args);
    }
}

TEST(RonthModes, AcceptedCommandLinesOpenTheArchive)
{
    // Listing, reading, writing, appending and the header types pax and odc are all accepted. Each
    // run reaches the open of the missing archive.
    for (auto args :
         {std::vector<std::string>{"-f", missing}, std::vector<std::string>{"-r", "-f", missing},
          std::vector<std::string>{"-r", "-u", "-k", "-v", "-v", "pat*", "-f", missing},
          std::vector<std::string>{"-r", "-s", ",a,b,gp", "-p", "em", "-n", "-c", "-f", missing},
          std::vector<std::string>{"-w", "-f", missing}, std::vector<std::string>{"-w", "-f", missing, "d"},
          std::vector<std::string>{"-w", "-a", "-f", missing, "d"},
          std::vector<std::string>{"-w", "-a", "-u", "-f", missing, "d"},
          std::vector<std::string>{"-w", "-t", "-X", "-d", "-H", "-L", "-f", missing, "d"},
          std::vector<std::string>{"-w", "-x", "pax", "-b", "5120", "-f", missing, "d"},
          std::vector<std::string>{"-w", "-x", "odc", "-f", missing, "d"}}) {
        auto res = run_program("ronth", args);
        EXPECT_TRUE(opened_missing(res)) << testing::PrintToString(args) << "\n" << res.err;
    }
}

TEST(RonthModes, InteractiveNeedsTheTerminal)
{
    int tty = open("/dev/tty", O_RDONLY);
    // errno is read right after open, before close can change it. It is used only when the open
    // failed.
    int tty_errno = errno;
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "a terminal is available";
    }
    // -i needs /dev/tty. Without it, the exit status is that open's errno, with the system message
    // before the file name.
    auto res = run_program("ronth", {"-r", "-i", "-f", missing});
    EXPECT_EQ(res.status, tty_errno);
    EXPECT_EQ(res.err, "ronth: " + std::string(strerror(tty_errno)) + ". Cannot open '/dev/tty'.\n");
}

TEST(RonthBundles, UnderATarName)
{
    run_options tar;
    // Under a name with tar in it, ronth takes tar key bundles. Its messages start with the full
    // name it was called under.
    tar.argv0 = "/usr/bin/tar";
    auto list = run_program("ronth", {"tvf", missing}, tar);
    EXPECT_TRUE(opened_missing(list)) << list.err;
    // x takes the next word of the new vector as its header type.
    auto x = run_program("ronth", {"xvf", missing}, tar);
    EXPECT_EQ(x.status, 255);
    EXPECT_EQ(x.err.rfind("Illegal header type '-v'.\nHeader types:\n", 0), 0u) << x.err;
    // q is refused in this mode with status 255.
    auto q = run_program("ronth", {"tq"}, tar);
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.err.rfind("/usr/bin/tar: Illegal option 'q' for compat mode.\n", 0), 0u) << q.err;
    auto b = run_program("ronth", {"Bv"}, tar);
    EXPECT_EQ(b.err.rfind("/usr/bin/tar: Bad Option: -B.\n", 0), 0u) << b.err;
    // A missing value for f gets its line alone, with no usage text.
    auto f = run_program("ronth", {"rf"}, tar);
    EXPECT_EQ(f.status, 255);
    EXPECT_EQ(f.err, "/usr/bin/tar: Missing arg for '-f' option.\n");
}
