// The Solaris tar command line of pelkis, run as a program: its texts, key
// bundles, drive digits, every refusal with its message, order and status,
// and the archive entries of its own defaults file. These runs end before an
// archive is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

// Every usage and help text starts with this line. The help tests check it as a prefix with rfind
// from position 0, which can only match at the very start.
const std::string usage_head = "Usage:\tpelkis cmd [options] file1 ... filen\n";
// This ends the usage text and the --help output. The --xhelp output does not include it: its
// expected tail stops before it.
const std::string trailer = "\nFor a more complete user interface use the tar type command interface.\n"
                            "See 'man vesk'. The pelkis command is more or less limited to the\n"
                            "Solaris tar command line interface.\n";
// No lines on header types here.
const std::string usage_text = usage_head +
                               "\nUse\tpelkis --help\n"
                               "and\tpelkis --xhelp\n"
                               "to get a list of valid cmds and options.\n" +
                               trailer;

// Builds the expected standard error of a refusal. Each line gets "pelkis: " in front and a
// newline after, so {"a", "b"} gives "pelkis: a\npelkis: b\n", and an empty list gives an empty
// string.
std::string diag(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "pelkis: " + l + "\n";
    return out;
}

// The tests expect this directory not to exist. So a run that gets as far as opening the archive
// stops there with a known error.
const std::string missing = "/nonexistent-dir/archive.tar";
// True when the exit status is ENOENT and standard error names the file that could not be opened.
// The defaults-file tests pass the path taken from an entry instead of the default.
bool opened_missing(const run_result &r, const std::string &name = missing)
{
    return r.status == ENOENT && r.err.find("Cannot open '" + name + "'.\n") != std::string::npos;
}

// Opens and closes /dev/tty only to learn whether this process has a controlling terminal. The
// terminal test below runs only when there is none.
bool have_terminal()
{
    int tty = open("/dev/tty", O_RDONLY);
    if (tty < 0)
        return false;
    close(tty);
    return true;
}

}  // namespace

TEST(PelkisTexts, UsageHelpExtendedHelpAndVersion)
{
    // A refused option ends the run with status 255, its own line and then the whole usage text.
    auto usage = run_program("pelkis", {"-t", "-e"});
    EXPECT_EQ(usage.status, 255);
    EXPECT_EQ(usage.err, diag({"The -e option is not yet implemented."}) + usage_text);

    auto help = run_program("pelkis", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err.rfind(usage_head +
                                 "Cmd:\n\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n",
                             0),
              0u)
        << help.err;
    const std::string help_end = "\t-[0-7]\t\tSelect an alternative tape drive\n"
                                 "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n"
                                 "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n"
                                 "\nAll options marked with (*) are not defined by Solaris tar.\n" +
                                 trailer;
    // Guards the substr below. If the text were shorter than the expected end, the start position
    // would wrap around as a size_t, and substr would throw instead of failing the check.
    ASSERT_GE(help.err.size(), help_end.size());
    EXPECT_EQ(help.err.substr(help.err.size() - help_end.size()), help_end);
    EXPECT_NE(help.err.find("\t-b #\t\tset blocking factor to #x512 Bytes (default 20)\n"),
              std::string::npos);
    // Counts the newlines of the whole text. A line added or dropped anywhere then fails, even
    // when the head and the tail still match.
    size_t lines = 0;
    for (char c : help.err)
        lines += c == '\n';
    EXPECT_EQ(lines, 35u + 1u + 4u);  // 35 lines, one after an empty one, then the trailer

    auto xhelp = run_program("pelkis", {"--xhelp"});
    EXPECT_EQ(xhelp.status, 0);
    EXPECT_EQ(
        xhelp.err.rfind(usage_head + "Extended options:\n\t--debug\t\tprint additional debug messages\n", 0),
        0u);
    const std::string xend = "\t--numeric\tdon't use user/group name from tape\n"
                             "\nAll options above are not defined by Solaris tar.\n";
    EXPECT_EQ(xhelp.err.substr(xhelp.err.size() - xend.size()), xend);

    // The version goes to standard output, while the help texts go to standard error.
    auto version = run_program("pelkis", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pelkis: vesk ", 0), 0u) << version.out;

    // --help wins over a refused option; -help as the first word is a bundle.
    EXPECT_EQ(run_program("pelkis", {"--help", "-p"}).status, 0);
    // Read as a bundle, the letters include e. The result is exactly that of -t -e: status 255,
    // the -e line and the usage text.
    auto bundle = run_program("pelkis", {"-help"});
    EXPECT_EQ(bundle.status, 255);
    EXPECT_EQ(bundle.err, diag({"The -e option is not yet implemented."}) + usage_text);
}

TEST(PelkisRefusals, EachWithItsMessage)
{
    // Each row gives the arguments and the lines expected before the usage text; usage false marks
    // a refusal printed alone. The checks follow a fixed order, not the order of the words: -e
    // wins over all the others, -n wins over -q and -@, and a bad word such as -9 comes before the
    // -e refusal. A bad value is named as the bad option itself, as with 10q for -b and -1 for -k.
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        bool usage = true;
    } rows[] = {
        {{"-t", "-e"}, {"The -e option is not yet implemented."}},
        {{"-t", "-E"}, {"The -E option is not yet implemented."}},
        {{"-t", "-n"}, {"The -n option is not yet implemented."}},
        {{"-t", "-p"}, {"The -p option is not yet implemented."}},
        {{"-t", "-q"}, {"The -q option is not yet implemented."}},
        {{"-t", "-X", "excl"}, {"The -X option is not yet implemented."}},
        {{"-t", "-@"}, {"The -@ option is not yet implemented."}},
        // the first one given in this order decides
        {{"-t", "-@", "-X", "x", "-q", "-p", "-n", "-E", "-e"}, {"The -e option is not yet implemented."}},
        {{"-t", "-@", "-q", "-n"}, {"The -n option is not yet implemented."}},
        {{"tXf", "excl", missing}, {"The -X option is not yet implemented."}},
        // bad words
        {{"-t", "-9"}, {"Bad Option: -9."}},
        {{"-t", "-Q"}, {"Bad Option: -Q."}},
        {{"-t", "-9", "-e"}, {"Bad Option: -9."}},
        {{"--cvf", "a.tar", "d"}, {"Bad Option: --cvf."}},
        {{"kf", "1000", "a.tar"}, {"Bad Option: -f."}},  // -k takes -f as its value
        {{"-t", "-b", "10q"}, {"Bad Option: 10q."}},
        {{"-t", "-k", "-1"}, {"Bad Option: -1."}},
        {{"9"}, {"Illegal option '9'."}},
        {{"-tQ"}, {"Illegal option 'Q'."}},
        // the common checks
        {{"cf", "a.tar"}, {"Will not create an empty archive."}},
        {{"-c", "-O", "-P", "-f", "a.tar", "d"}, {"-no-dirslash cannot be used with the old tar format"}},
        {{"-t", "-x", "-f", "a"},
         {"Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed."}},
        {{"-t", "bs=1000", "-f", "a"}, {"Invalid block size 1000."}},
        {{"cvf"}, {"Missing arg for '-f' option."}, false},
        {{"tb"}, {"Missing arg for '-b' option."}, false},
    };
    // Every refusal exits with 255 and the whole standard error must match, so an extra or missing
    // line fails the row.
    for (const row &r : rows) {
        auto res = run_program("pelkis", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err, diag(r.lines) + (r.usage ? usage_text : "")) << testing::PrintToString(r.args);
    }
}

// Each form runs twice, under the default name and under my-tar, and both must reach the open of
// the missing archive. In a bundle, values follow in the order of their letters. In "tvvbf 20
// missing", b takes 20 and f takes the path. In "t3f", the f path wins over the drive digit's
// entry.
TEST(PelkisBundles, FormsThatOpenTheArchive)
{
    run_options other;
    other.argv0 = "my-tar";  // a name containing "tar" converts as well
    for (auto args :
         {std::vector<std::string>{"tf", missing}, std::vector<std::string>{"-tvf", missing},
          std::vector<std::string>{"-t", "-v", "-f", missing},
          std::vector<std::string>{"tvvbf", "20", missing},
          std::vector<std::string>{"xmohiBf", missing, "name"}, std::vector<std::string>{"t3f", missing},
          std::vector<std::string>{"--diff", "-f", missing}, std::vector<std::string>{"uf", missing, "d"},
          std::vector<std::string>{"rlf", missing, "d"}}) {
        auto res = run_program("pelkis", args);
        EXPECT_TRUE(opened_missing(res)) << testing::PrintToString(args) << "\n" << res.err;
        auto renamed = run_program("pelkis", args, other);
        EXPECT_TRUE(opened_missing(renamed)) << testing::PrintToString(args) << "\n" << renamed.err;
    }
}

// Without a terminal, the k volume size and the w question both fail on /dev/tty. The exit status
// is that open's errno, and the system message comes before the file name. In "tfk missing 2000",
// f takes the path and k takes 2000.
TEST(PelkisBundles, VolumeSizesAndQuestionsNeedTheTerminal)
{
    if (have_terminal())
        GTEST_SKIP() << "a terminal is available";
    // have_terminal returned false, so this open is expected to fail too, and errno then holds its
    // reason.
    int tty_errno = open("/dev/tty", O_RDONLY) < 0 ? errno : 0;
    for (auto args :
         {std::vector<std::string>{"tfk", missing, "2000"}, std::vector<std::string>{"twf", missing}}) {
        auto res = run_program("pelkis", args);
        EXPECT_EQ(res.status, tty_errno) << testing::PrintToString(args);
        EXPECT_EQ(res.err, "pelkis: " + std::string(strerror(tty_errno)) + ". Cannot open '/dev/tty'.\n");
    }
    // A volume smaller than one record is no limit: no terminal is needed.
    auto small = run_program("pelkis", {"tfk", missing, "5"});
    EXPECT_TRUE(opened_missing(small)) << small.err;
}

// The archive entries come from /etc/default/tar: these runs bind a temporary
// directory over /etc/default in a private mount namespace of their own.
class PelkisDefaultsFile : public testing::Test {
  protected:
    // A new temporary directory for each test. The files written into it are what pelkis sees in
    // /etc/default, so tar and vesk become /etc/default/tar and /etc/default/vesk.
    temp_dir dir;
    // Skips each test of the fixture when unshare cannot make a mount namespace, because the bind
    // mount in run_bound needs one.
    void SetUp() override
    {
        if (shell("unshare -m true 2>/dev/null") != 0)
            GTEST_SKIP() << "no private mount namespace (needs root)";
    }
    // Runs unshare -m sh -c script dir pelkis args. The shell gets dir.path as $0 and the pelkis
    // path with the arguments as $@. It bind-mounts the directory over /etc/default inside the new
    // namespace and then execs pelkis there. VESK_FIFOSIZE is removed so the FIFO size can come
    // only from the file. TAPE is set only when asked for and removed otherwise, so the test's own
    // environment cannot change which archive is opened.
    run_result run_bound(const std::vector<std::string> &args, const char *tape = nullptr)
    {
        std::vector<std::string> all = {"-m",     "sh",
                                        "-c",     "mount --bind \"$0\" /etc/default && exec \"$@\"",
                                        dir.path, program_path("pelkis")};
        all.insert(all.end(), args.begin(), args.end());
        run_options o;
        o.unset_env = {"VESK_FIFOSIZE"};
        if (tape)
            o.env["TAPE"] = tape;
        else
            o.unset_env.push_back("TAPE");
        return run("/usr/bin/unshare", all, o);
    }
};

// archive0 is in both files, yet a bare t opens the one from /etc/default/tar. The digit picks the
// entry whether it sits in the key (t5) or is a separate option (-5). A TAPE value wins over the
// digit's entry.
TEST_F(PelkisDefaultsFile, DriveDigitSelectsTheEntryOfItsOwnFile)
{
    write_file(dir / "tar", "archive0=/nonexistent-dir/zero 20 0\n"
                            "archive5=/nonexistent-dir/five 20 0\n");
    write_file(dir / "vesk", "archive0=/nonexistent-dir/vesk 20 0\n");
    auto zero = run_bound({"t"});
    EXPECT_TRUE(opened_missing(zero, "/nonexistent-dir/zero")) << zero.err;
    auto five = run_bound({"t5"});
    EXPECT_TRUE(opened_missing(five, "/nonexistent-dir/five")) << five.err;
    auto option = run_bound({"-t", "-5"});
    EXPECT_TRUE(opened_missing(option, "/nonexistent-dir/five")) << option.err;
    auto tape = run_bound({"t5"}, "/nonexistent-dir/tape");
    EXPECT_TRUE(opened_missing(tape, "/nonexistent-dir/tape")) << tape.err;

    // A missing entry is reported, and the run goes on on standard input.
    auto three = run_bound({"t3"});
    // Only the two lines are checked, each found after a prefix that is not matched; the exit
    // status is left unchecked.
    EXPECT_NE(three.err.find(": Missing or invalid 'archive3=' entry in /etc/default/tar.\n"),
              std::string::npos)
        << three.err;
    EXPECT_NE(
        three.err.find(": Archive entry 3 not found in /etc/default/tar. Using stdin/stdout as archive.\n"),
        std::string::npos)
        << three.err;
}

TEST_F(PelkisDefaultsFile, EntryValuesAndTheSecondFifoReading)
{
    // The block field is checked as on every command line.
    write_file(dir / "tar", "archive0=/nonexistent-dir/zero 100. 0\n");
    // "100." is refused with status 255, while 18 is accepted and the run goes on to open the
    // entry's path.
    auto bad = run_bound({"t"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_NE(bad.err.find("Invalid blocksize '100.'."), std::string::npos) << bad.err;
    write_file(dir / "tar", "archive0=/nonexistent-dir/zero 18 0\n");
    auto good = run_bound({"t"});
    EXPECT_TRUE(opened_missing(good, "/nonexistent-dir/zero")) << good.err;

    // The FIFO keys are read from /etc/default/tar too, after the engine's file.
    write_file(dir / "tar", "VESK_FIFOSIZE=lots\n");
    // Here f names the archive, so no entry is used. The bad FIFO size still ends the run with
    // 255, and since run_bound removed VESK_FIFOSIZE from the environment, it can only come from
    // the file.
    auto fifo = run_bound({"tf", missing});
    EXPECT_EQ(fifo.status, 255);
    EXPECT_NE(fifo.err.find("Bad fifo size default."), std::string::npos) << fifo.err;
}
