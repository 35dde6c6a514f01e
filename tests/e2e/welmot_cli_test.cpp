// The GNU tar command line of welmot, run as a program: key-letter bundles,
// refusals and their order, help, extended help, version, header types, bad
// options, the archive name from -f, TAPE and the defaults file, and the
// signal handling of the main flow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

const std::string usage_head = "Usage:\twelmot cmd [options] file1 ... filen\n";
const std::string trailer = "\nFor a more complete user interface use the vesk type command interface.\n"
                            "See 'man vesk'. The welmot command is more or less limited to the\n"
                            "GNU tar command line interface.\n";
const std::string usage_text = usage_head +
                               "\nUse\twelmot --help\n"
                               "and\twelmot --xhelp\n"
                               "to get a list of valid cmds and options.\n"
                               "\nUse\twelmot -H help\n"
                               "to get a list of valid archive header formats.\n" +
                               trailer;

// "welmot: " in front of each line.
std::string diag(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "welmot: " + l + "\n";
    return out;
}

// The bad-archive name used where a command line must get as far as opening
// the archive: its open fails with "No such file or directory" (status 2).
const std::string missing = "/nonexistent-dir/archive.tar";
bool opened_missing(const run_result &r, const std::string &name = missing)
{
    return r.status == ENOENT && r.err.find("Cannot open '" + name + "'.\n") != std::string::npos;
}

}  // namespace

TEST(WelmotBundles, KeyLettersBecomeOptions)
{
    struct row {
        std::string argv0;
        std::vector<std::string> args;
    } rows[] = {
        {"welmot", {"tf", missing}},
        {"welmot", {"-tvf", missing}},
        {"welmot", {"xkf", missing}},        // k is a flag: f takes the archive
        {"welmot", {"tbf", "20", missing}},  // b and f take the next words in order
        {"welmot", {"tfb", missing, "20"}},
        {"/usr/local/bin/tar", {"tf", missing}},
        {"gtar", {"tf", missing}},
        {"mytar-2", {"tf", missing}},            // a name containing "tar"
        {"welmot", {"t5f", missing}},            // a device digit in the bundle
        {"welmot", {"-", "-t", "-f", missing}},  // a single "-" is skipped
    };
    for (const row &r : rows) {
        run_options o;
        o.argv0 = r.argv0;
        auto res = run_program("welmot", r.args, o);
        EXPECT_TRUE(opened_missing(res)) << r.argv0 << " " << testing::PrintToString(r.args) << "\n"
                                         << res.err;
    }
}

TEST(WelmotBundles, WordsThatAreNotBundles)
{
    // Not converted: the first word is an option word, holds "=", or the
    // program name is not a tar name; the words are then parsed as they are.
    auto long_first = run_program("welmot", {"--list", "-f", missing});
    EXPECT_TRUE(opened_missing(long_first)) << long_first.err;

    run_options other;
    other.argv0 = "archiver";
    auto not_tar = run_program("welmot", {"tf", missing}, other);
    EXPECT_EQ(not_tar.status, 255);
    EXPECT_EQ(not_tar.err, "archiver: Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n"
                           "Usage:\tarchiver cmd [options] file1 ... filen\n"
                           "\nUse\tarchiver --help\nand\tarchiver --xhelp\n"
                           "to get a list of valid cmds and options.\n"
                           "\nUse\tarchiver -H help\n"
                           "to get a list of valid archive header formats.\n"
                           "\nFor a more complete user interface use the vesk type command interface.\n"
                           "See 'man vesk'. The archiver command is more or less limited to the\n"
                           "GNU tar command line interface.\n");

    auto eq = run_program("welmot", {"bs=10240", "-t", "-f", missing});
    EXPECT_TRUE(opened_missing(eq)) << eq.err;
}

TEST(WelmotBundles, BadBundles)
{
    auto letter = run_program("welmot", {"tqf", "a.tar"});
    EXPECT_EQ(letter.status, 255);
    EXPECT_EQ(letter.err, diag({"Illegal option 'q'."}) + usage_text);

    for (auto args : {std::vector<std::string>{"cvf"}, std::vector<std::string>{"tfb", "x"}}) {
        auto res = run_program("welmot", args);
        EXPECT_EQ(res.status, 255);
        std::string word = args.size() == 1 ? "-f" : "-b";
        EXPECT_EQ(res.err, diag({"Missing arg for '" + word + "' option."}));  // no usage text
    }
}

TEST(WelmotBundles, ValueLettersThatDoNotMoveTakeTheNextWord)
{
    // cCf: -C takes the word -f as its directory, so no archive is named and
    // a.tar is a file argument.
    if (exists("/etc/default/vesk"))
        GTEST_SKIP() << "this machine has a defaults file";
    auto ccf = run_program("welmot", {"cCf", "a.tar"});
    EXPECT_EQ(ccf.err.rfind(diag({"Archive entry 0 not found in /etc/default/vesk. Using "
                                  "stdin/stdout as archive."}),
                            0),
              0u)
        << ccf.err;
}

TEST(WelmotRefusals, EachOptionWithItsMessage)
{
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } rows[] = {
        {{"-A"}, {"The --concatenate option is not yet implemented."}},
        {{"--catenate"}, {"The --concatenate option is not yet implemented."}},
        {{"--delete"}, {"The --delete option is not yet implemented."}},
        {{"-W"}, {"The --verify option is not implemented.", "Use the rewind and -diff from vesk instead."}},
        {{"--remove-files"}, {"The --remove-files option is not yet implemented."}},
        {{"-G"},
         {"The --incremental option is not implemented.",
          "Use the true incremental dump feature from vesk instead."}},
        {{"-g", "snap"},
         {"The --listed-incremental option is not implemented.",
          "Use the true incremental dump feature from vesk instead."}},
        {{"--ignore-failed-read"}, {"The --ignore-failed-read option is not yet implemented."}},
        {{"--owner=root"}, {"The --owner option is not yet implemented."}},
        {{"--group", "root"}, {"The --group option is not yet implemented."}},
        {{"--mode=u+x"}, {"The --mode option is not yet implemented."}},
        {{"-s"},
         {"The --same-order option is completely useless.", "It is not needed as vesk uses hash tables."}},
        {{"--preserve"},
         {"The --same-order option is completely useless.", "It is not needed as vesk uses hash tables."}},
        {{"--volno-file=v"}, {"The --volno-file option is not yet implemented."}},
        {{"--null"}, {"The --null option is not yet implemented."}},
        {{"-X", "pats"}, {"The --exclude-from option is not yet implemented."}},
        {{"--anchored"}, {"The --anchored option is not yet implemented."}},
        {{"--no-anchored"}, {"The --no-anchored option is not yet implemented."}},
        {{"--ignore-case"}, {"The --ignore-case option is not yet implemented."}},
        {{"--no-ignore-case"}, {"The --no-ignore-case option is not yet implemented."}},
        {{"--wildcards"}, {"The --wildcards option is not yet implemented."}},
        {{"--no-wildcards"}, {"The --no-wildcards option is not yet implemented."}},
        {{"--wildcards-match-slash"}, {"The --wildcards-match-slash option is not yet implemented."}},
        {{"--no-wildcards-match-slash"}, {"The --no-wildcards-match-slash option is not yet implemented."}},
        {{"-K", "x"}, {"The --starting-file option is not yet implemented."}},
        {{"--after-date=today"},
         {"The --newer option is not implemented.", "Use the -newer option from vesk with -ctime instead."}},
        {{"--newer-mtime=today"},
         {"The --newer-mtime option is not implemented.",
          "Use the -newer option from vesk without -ctime instead."}},
        {{"--backup=t"}, {"The --backup option is not yet implemented."}},
        {{"--suffix=~"}, {"The --suffix option is not yet implemented."}},
        {{"--checkpoint"}, {"The --checkpoint option is not yet implemented."}},
        {{"--use-compress-program="}, {"The --use-compress-program option needs a program name."}},
        {{"--use-compress-program", " "}, {"The --use-compress-program option needs a program name."}},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-t", "-f", "a.tar"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto res = run_program("welmot", args);
        EXPECT_EQ(res.status, 255) << r.args[0];
        EXPECT_EQ(res.err, diag(r.lines) + usage_text) << r.args[0];
    }
}

TEST(WelmotRefusals, Order)
{
    struct row {
        std::vector<std::string> args;
        std::string first;  // the line that wins
    } rows[] = {
        // the parse first, then help and version, then the option refusals,
        // then the common checks
        {{"--delete", "--bogus"}, "Bad Option: --bogus."},
        {{"--delete", "-9"}, "Bad Option: -9."},
        {{"--mode=x", "--delete"}, "The --delete option is not yet implemented."},
        {{"--null", "-s"}, "The --same-order option is completely useless."},
        {{"--null", "--volno-file=x"}, "The --volno-file option is not yet implemented."},
        {{"--checkpoint", "--null"}, "The --null option is not yet implemented."},
        {{"--null", "-c", "-x"}, "The --null option is not yet implemented."},
        {{"-c", "-x", "bs=1000"},
         "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed."},
        {{"-t", "bs=1000", "-L", "1"}, "Invalid block size 1000."},
        {{"-c", "-f", "x"}, "Will not create an empty archive."},
    };
    for (const row &r : rows) {
        auto res = run_program("welmot", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err.rfind("welmot: " + r.first + "\n", 0), 0u) << res.err;
    }
    auto help = run_program("welmot", {"--delete", "--help"});
    EXPECT_EQ(help.status, 0);
    auto posix = run_program("welmot", {"--posix", "--null", "-t"});
    EXPECT_EQ(posix.err, diag({"The --posix option is outdated - ignored.", "Vesk is posix by default.",
                               "If you like to create other archive types, use -Htype from vesk instead.",
                               "The --null option is not yet implemented."}) +
                             usage_text);
}

TEST(WelmotRefusals, CommonChecks)
{
    struct row {
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{}, "Missing command, must specify -x -c -u -r -t -copy -n or -diff."},
        {{"-c", "-t", "x"}, "Need fifo for -copy mode."},
        {{"--copy", "x", "y"}, "Need fifo for -copy mode."},
        {{"-u", "-r", "x"}, "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed."},
        {{"-t", "-b", "1."}, "Invalid block size 1."},
        {{"-t", "--record-size=10240", "bs=10240"}, "Only one of blocks= b= bs=."},
        {{"-t", "--record-size=4g"}, "Blocksize used with blocks= or b= too large."},
        {{"-t", "bs=0x"}, "Bad Option: bs=0x."},
        {{"-t", "-L", "1."}, "Invalid tape size 1."},
        {{"-t", "bs=512", "-L", "1k", "-F", "s", "-f", "x"}, "Tape size must be at least 3 blocks."},
    };
    for (const row &r : rows) {
        auto res = run_program("welmot", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err, diag({r.line}) + usage_text) << testing::PrintToString(r.args);
    }
    // -u alone is a creation command (it needs a file) and the run goes on.
    auto update = run_program("welmot", {"-u", "-f", missing, "file"});
    EXPECT_TRUE(opened_missing(update)) << update.err;
    auto empty_list = run_program("welmot", {"-c", "-T", "list", "-f", missing});
    EXPECT_TRUE(opened_missing(empty_list)) << empty_list.err;
}

TEST(WelmotBadOption, FormsNameTheWordThatFailed)
{
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } rows[] = {
        {{"-t", "-b", "10q"}, {"Bad Option: 10q."}},
        {{"-t", "-b=10q"}, {"Bad Option: -b=10q."}},
        {{"-t", "b=10q"}, {"Bad Option: b=10q."}},
        {{"-t", "-b=", "20"}, {"Bad Option: -b=."}},  // an empty value, never the next word
        {{"-t", "bs=", "20"}, {"Bad Option: bs=."}},
        {{"-t", "--no-such-option"}, {"Bad Option: --no-such-option."}},
        {{"-t", "--v"}, {"Bad Option: --v."}},
        {{"-t", "-f"}, {"Bad Option: -f."}},
        {{"-t", "-tvf", "a"}, {"Bad Option: -tvf."}},  // f cannot be combined after the first word
        {{"-t", "a=b"}, {"Bad Option: a=b."}},
        {{"-t", "bs=5G"}, {"Value 5368709120 is too large for data type 'long'.", "Bad Option: bs=5G."}},
        {{"-t", "-b", "5g"}, {"Value 5368709120 is too large for data type 'long'.", "Bad Option: 5g."}},
        {{"-t", "-L", "12q"}, {"Bad Option: 12q."}},
        {{"-t", "-8"}, {"Bad Option: -8."}},
        {{"-t", "-q"}, {"Bad Option: -q."}},
    };
    for (const row &r : rows) {
        auto res = run_program("welmot", r.args);
        EXPECT_EQ(res.status, 255) << testing::PrintToString(r.args);
        EXPECT_EQ(res.err, diag(r.lines) + usage_text) << testing::PrintToString(r.args);
    }
}

TEST(WelmotNumbers, BlockingFactorCountsBlocksAndBsCountsBytes)
{
    struct row {
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{"-b", "20"}, "Block size 20 blocks (10240 bytes)."},
        {{"--blocking-factor=1"}, "Block size 1 blocks (512 bytes)."},
        {{"-b", "20k"}, "Block size 40 blocks (20480 bytes)."},
        {{"bs=20k"}, "Block size 40 blocks (20480 bytes)."},
        {{"bs=10x512"}, "Block size 10 blocks (5120 bytes)."},
        {{"--record-size=1m"}, "Block size 2048 blocks (1048576 bytes)."},
        {{}, "Block size 20 blocks (10240 bytes)."},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-t", "--debug", "-f", missing};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto res = run_program("welmot", args);
        EXPECT_NE(res.err.find("welmot: " + r.line + "\n"), std::string::npos)
            << testing::PrintToString(r.args) << "\n"
            << res.err;
        EXPECT_TRUE(opened_missing(res)) << res.err;
    }
}

TEST(WelmotHelp, HelpCoversEveryOptionWord)
{
    auto res = run_program("welmot", {"--help"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "");
    const std::string &e = res.err;
    EXPECT_EQ(
        e.rfind(usage_head + "Cmd:\n\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n", 0),
        0u);
    EXPECT_NE(e.find("\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n"
                     "\nAll options marked with (*) are not defined by GNU tar.\n"),
              std::string::npos);
    EXPECT_EQ(e.substr(e.size() - trailer.size()), trailer);
    size_t last = 0;
    for (const char *heading :
         {"GNU tar help:", "Main operation mode:", "Operation modifiers:", "Handling of file attributes:",
          "Device selection and switching:", "Device blocking:", "Archive format selection:",
          "Local file selection:", "Informative output:"}) {
        size_t at = e.find(std::string("\n") + heading + "\n");
        EXPECT_NE(at, std::string::npos) << heading;
        EXPECT_GT(at, last) << heading << " out of order";
        last = at;
    }
    // clang-format off
    for (const char *word :
         {"create", "append", "list", "update", "extract", "get", "compare", "diff", "catenate",
          "concatenate", "delete", "verify", "remove-files", "keep-old-files", "unlink-first",
          "recursive-unlink", "sparse", "to-stdout", "incremental", "listed-incremental",
          "ignore-failed-read", "owner", "group", "mode", "atime-preserve", "modification-time",
          "same-owner", "no-same-owner", "numeric-owner", "same-permissions",
          "preserve-permissions", "no-same-permissions", "same-order", "preserve",
          "preserve-order", "force-local", "file", "rsh-command", "multi-volume", "tape-length",
          "new-volume-script", "info-script", "volno-file", "blocking-factor", "record-size",
          "ignore-zeros", "read-full-records", "label", "old-archive", "portability", "posix",
          "bzip2", "gzip", "ungzip", "compress", "uncompress", "use-compress-program",
          "files-from", "null", "exclude", "exclude-from", "anchored", "no-anchored",
          "ignore-case", "no-ignore-case", "wildcards", "no-wildcards", "wildcards-match-slash",
          "no-wildcards-match-slash", "absolute-names", "dereference", "no-recursion",
          "one-file-system", "starting-file", "newer", "after-date", "newer-mtime", "backup",
          "suffix", "verbose", "checkpoint", "totals", "block-number", "interactive",
          "confirmation"}) {
        // clang-format on
        std::string w = std::string("--") + word;
        bool found = false;
        for (size_t at = e.find(w); at != std::string::npos; at = e.find(w, at + 1)) {
            char after = at + w.size() < e.size() ? e[at + w.size()] : '\n';
            if (after == ' ' || after == '=' || after == ',' || after == '\n' || after == '[')
                found = true;
        }
        EXPECT_TRUE(found) << w;
    }
}

namespace {

// One option entry of the GNU help page: its words and its description.
struct help_entry {
    std::vector<std::string> words;  // "-f", "--file=ARCHIVE", "-C DIR", "-[0-7]"
    std::string description;         // continuation lines joined
};

// The entries between "GNU tar help:" and the trailer.
std::vector<help_entry> gnu_help_entries(const std::string &help)
{
    std::vector<help_entry> entries;
    size_t from = help.find("\nGNU tar help:\n");
    size_t to = help.find(trailer);
    std::string page = help.substr(from, to - from);
    size_t at = 0;
    while (at < page.size()) {
        size_t end = page.find('\n', at);
        std::string line = page.substr(at, end - at);
        at = end + 1;
        bool options = line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0;
        if (!options) {
            if (line.rfind("          ", 0) == 0 && !entries.empty())
                entries.back().description += " " + line.substr(line.find_first_not_of(' '));
            continue;
        }
        help_entry e;
        size_t start = line.find_first_not_of(' ');
        size_t gap = line.find("  ", start);
        std::string words = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
        if (gap != std::string::npos)
            e.description = line.substr(line.find_first_not_of(' ', gap));
        for (size_t p = 0; p != std::string::npos;) {
            size_t comma = words.find(", ", p);
            e.words.push_back(words.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
            p = comma == std::string::npos ? comma : comma + 2;
        }
        entries.push_back(e);
    }
    return entries;
}

// A value of the kind the placeholder names.
std::string sample_value(const std::string &placeholder)
{
    if (placeholder == "BLOCKS")
        return "20";
    if (placeholder == "SIZE")
        return "10240";
    if (placeholder == "NUM")
        return "1000";
    return "x";
}

// The command-line words that give one help word, with a sample value where
// the entry takes one.
std::vector<std::string> words_for(const std::string &word, const std::string &placeholder)
{
    if (word == "-[0-7]")
        return {"-7"};
    size_t eq = word.find('=');
    if (eq != std::string::npos)
        return {word.substr(0, eq + 1) + sample_value(word.substr(eq + 1))};
    size_t blank = word.find(' ');
    if (blank != std::string::npos)
        return {word.substr(0, blank), sample_value(word.substr(blank + 1))};
    if (!placeholder.empty())
        return {word, sample_value(placeholder)};
    return {word};
}

}  // namespace

// Every word of the help page is taken by the command line in the form shown,
// and exactly the words the command line refuses are marked as refused.
TEST(WelmotHelp, HelpShowsEachWordAsTheCommandLineTakesIt)
{
    auto help = run_program("welmot", {"--help"});
    std::vector<help_entry> entries = gnu_help_entries(help.err);
    ASSERT_GT(entries.size(), 80u);
    for (const help_entry &e : entries) {
        std::string placeholder;
        for (const std::string &w : e.words) {
            size_t sep = w.find_first_of("= ");
            if (sep != std::string::npos)
                placeholder = w.substr(sep + 1);
        }
        bool marked = e.description.find("(refused)") != std::string::npos;
        for (const std::string &w : e.words) {
            std::vector<std::string> args = {"-t", "-f", missing};
            for (const std::string &a : words_for(w, placeholder))
                args.push_back(a);
            auto res = run_program("welmot", args);
            SCOPED_TRACE(testing::PrintToString(args) + "\n" + res.err);
            EXPECT_EQ(res.err.find("Bad Option"), std::string::npos);
            bool refused = res.err.find("option is not yet implemented.") != std::string::npos ||
                           res.err.find("option is not implemented.") != std::string::npos ||
                           res.err.find("option is completely useless.") != std::string::npos;
            EXPECT_EQ(refused, marked) << e.description;
        }
    }
}

// --recursive-unlink removes nothing by itself: its help names the -U it
// works with.
TEST(WelmotHelp, RecursiveUnlinkNamesTheRemovalItNeeds)
{
    auto help = run_program("welmot", {"--help"});
    bool found = false;
    for (const help_entry &e : gnu_help_entries(help.err)) {
        if (e.words != std::vector<std::string>{"--recursive-unlink"})
            continue;
        found = true;
        EXPECT_NE(e.description.find("-U"), std::string::npos) << e.description;
        EXPECT_NE(e.description.find("alone it removes nothing"), std::string::npos) << e.description;
    }
    EXPECT_TRUE(found) << help.err;
}

// The entries of -C and -F say what the program does with them: -C holds
// for the next name when creating and for the names that follow when
// restoring; the script is told its arguments and its environment.
TEST(WelmotHelp, DirectoryAndScriptEntriesSayWhatTheyDo)
{
    auto help = run_program("welmot", {"--help"});
    struct row {
        std::vector<std::string> words;
        std::vector<std::string> says;
    } rows[] = {
        {{"-C DIR"},
         {"a relative DIR is taken from the starting directory", "when creating, for the next name only",
          "when restoring or comparing, for the members of the names that follow"}},
        {{"-F", "--info-script=FILE"},
         {"the new volume's number and the archive's name as its arguments", "TAR_VOLUME", "TAR_ARCHIVE",
          "TAR_SUBCOMMAND", "TAR_BLOCKING_FACTOR", "TAR_FORMAT"}},
    };
    std::vector<help_entry> entries = gnu_help_entries(help.err);
    for (const row &r : rows) {
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const help_entry &h) { return h.words == r.words; });
        ASSERT_NE(e, entries.end()) << r.words[0];
        for (const std::string &said : r.says)
            EXPECT_NE(e->description.find(said), std::string::npos) << said << "\n" << e->description;
    }

    // As said: y is taken from the starting directory, and restored into e.
    temp_dir dir;
    write_file(dir / "d/x", "d/x\n");
    write_file(dir / "d/y", "d/y\n");
    write_file(dir / "y", "y\n");
    make_dir(dir / "e");
    ASSERT_EQ(run_program("welmot", {"-cf", "a.tar", "-C", "d", "x", "y"}, {.cwd = dir.path}).status, 0);
    auto x = run_program("welmot", {"-xf", "a.tar", "-C", "e", "x", "y"}, {.cwd = dir.path});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(dir / "e/x"), "d/x\n");
    EXPECT_EQ(read_file(dir / "e/y"), "y\n");
}

TEST(WelmotHelp, ExtendedHelpVersionAndHeaderTypes)
{
    auto x = run_program("welmot", {"--xhelp"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(
        x.err.rfind(usage_head + "Extended options:\n\t--debug\t\tprint additional debug messages\n", 0), 0u);
    const std::string xend = "\t--numeric\tdon't use user/group name from tape\n"
                             "\nAll options above are not defined by GNU tar.\n";
    EXPECT_EQ(x.err.substr(x.err.size() - xend.size()), xend);  // no trailer

    run_options o;
    o.argv0 = "/some/where/tar";  // the version names the command line, not argv[0]
    auto v = run_program("welmot", {"--version"}, o);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
    std::string head = "welmot: vesk ";
    std::string host = " (" VESK_HOST_CPU "-" VESK_HOST_VENDOR "-" VESK_HOST_OS ")\n\n";
    EXPECT_EQ(v.out.rfind(head, 0), 0u) << v.out;
    EXPECT_NE(v.out.find(host), std::string::npos) << v.out;
    size_t lines = 0;
    for (char c : v.out.substr(v.out.find(host) + host.size()))
        lines += c == '\n';
    EXPECT_EQ(lines, 3u) << v.out;

    // A version that cannot be written is a write error, not a success.
    run_options full;
    full.stdout_path = "/dev/full";
    auto unwritten = run_program("welmot", {"--version"}, full);
    EXPECT_EQ(unwritten.status, ENOSPC);
    EXPECT_NE(unwritten.err.find("Write error on standard output"), std::string::npos);
    run_options closed;
    closed.stdout_closed = true;
    EXPECT_EQ(run_program("welmot", {"--version"}, closed).status, 0);  // descriptor 1 is /dev/null then

    for (auto args : {std::vector<std::string>{"H=help"}, std::vector<std::string>{"-t", "-H", "Shelp"}}) {
        auto h = run_program("welmot", args);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.err.rfind("Header types:\n\ttar\tOld tar format\n", 0), 0u) << h.err;
        EXPECT_NE(h.err.find("\tcrc\t'asc' format + CRC\n"), std::string::npos);
    }
    auto bad = run_program("welmot", {"-t", "H=foo"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err.rfind("Illegal header type 'foo'.\nHeader types:\n", 0), 0u) << bad.err;

    // Help comes before the refusals and the common checks.
    for (auto args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-c", "-x", "--xhelp"},
                      std::vector<std::string>{"--version", "--mode=x"}}) {
        auto res = run_program("welmot", args);
        EXPECT_EQ(res.status, 0) << testing::PrintToString(args);
    }
}

TEST(WelmotArchiveName, FromFileOptionTapeOrStandardStreams)
{
    run_options tape = {.env = {{"TAPE", "/nonexistent-dir/tape0"}}};
    auto from_tape = run_program("welmot", {"-t"}, tape);
    EXPECT_TRUE(opened_missing(from_tape, "/nonexistent-dir/tape0")) << from_tape.err;
    auto f_wins = run_program("welmot", {"-t", "-f", missing}, tape);
    EXPECT_TRUE(opened_missing(f_wins)) << f_wins.err;

    // Several names are volumes; standard input cannot be one of them.
    for (auto args : {std::vector<std::string>{"-t", "-f", "-", "-f", "x"},
                      std::vector<std::string>{"-t", "f=x", "--file=-"}}) {
        auto res = run_program("welmot", args);
        EXPECT_EQ(res.status, 255);
        EXPECT_EQ(res.err, diag({"Cannot handle multi volume archives from/to stdin/stdout."}));
    }
}

// The defaults file is at a fixed path: these runs bind a temporary directory
// over /etc/default in a private mount namespace of their own.
class WelmotDefaultsFile : public testing::Test {
  protected:
    temp_dir dir;
    void SetUp() override
    {
        if (shell("unshare -m true 2>/dev/null") != 0)
            GTEST_SKIP() << "no private mount namespace (needs root)";
    }
    run_result run_bound(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"-m",     "sh",
                                        "-c",     "mount --bind \"$0\" /etc/default && exec \"$@\"",
                                        dir.path, program_path("welmot")};
        all.insert(all.end(), args.begin(), args.end());
        run_options o;
        o.unset_env = {"TAPE", "VESK_FIFOSIZE"};
        return run("/usr/bin/unshare", all, o);
    }
};

TEST_F(WelmotDefaultsFile, DeviceDigitSelectsTheEntry)
{
    write_file(dir / "vesk", "archive0=/nonexistent-dir/zero 20 0\n"
                             "archive5=/nonexistent-dir/five 20 0\n");
    auto zero = run_bound({"-t"});
    EXPECT_TRUE(opened_missing(zero, "/nonexistent-dir/zero")) << zero.err;
    auto five = run_bound({"-t", "-5"});
    EXPECT_TRUE(opened_missing(five, "/nonexistent-dir/five")) << five.err;
    auto bundle = run_bound({"t5"});
    EXPECT_TRUE(opened_missing(bundle, "/nonexistent-dir/five")) << bundle.err;
    auto missing_entry = run_bound({"-t", "-3"});
    EXPECT_NE(missing_entry.err.find(": Missing or invalid 'archive3=' entry in /etc/default/vesk.\n"),
              std::string::npos)
        << missing_entry.err;
    EXPECT_NE(missing_entry.err.find(": Archive entry 3 not found in /etc/default/vesk. "
                                     "Using stdin/stdout as archive.\n"),
              std::string::npos)
        << missing_entry.err;
}

TEST_F(WelmotDefaultsFile, VolumeSizeOfTheEntryNeedsTheTerminal)
{
    // A volume size without a new-volume script asks on the terminal; without
    // one the program ends with the error number of the failed open.
    int tty = open("/dev/tty", O_RDONLY);
    int tty_errno = errno;
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "a terminal is available";
    }
    write_file(dir / "vesk", "archive0=/nonexistent-dir/zero 18 1440\n");
    auto res = run_bound({"-t"});
    EXPECT_EQ(res.status, tty_errno);
    EXPECT_NE(res.err.find("Cannot open '/dev/tty'.\n"), std::string::npos) << res.err;
    auto script = run_bound({"-t", "-F", "next-volume"});
    EXPECT_TRUE(opened_missing(script, "/nonexistent-dir/zero")) << script.err;
}

TEST(WelmotTerminal, QuestionsAndVolumesNeedTheTerminal)
{
    int tty = open("/dev/tty", O_RDONLY);
    int tty_errno = errno;
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "a terminal is available";
    }
    for (auto args : {std::vector<std::string>{"-x", "-w", "-f", missing},
                      std::vector<std::string>{"-t", "-M", "-f", missing},
                      std::vector<std::string>{"-t", "-L", "100", "-f", missing}}) {
        auto res = run_program("welmot", args);
        EXPECT_EQ(res.status, tty_errno) << testing::PrintToString(args);
        EXPECT_EQ(res.err, "welmot: " + std::string(strerror(tty_errno)) + ". Cannot open '/dev/tty'.\n");
    }
}

// Volumes and labels need a layout that holds them: refused before anything
// is written. Members added to an archive take its own layout.
TEST(WelmotMainFlow, MultiVolumeAndLabelsNeedAFormatThatHasThem)
{
    temp_dir dir;
    write_file(dir / "file", "data");
    run_options o;
    o.cwd = dir.path;
    auto ustar = run_program("welmot", {"-c", "-M", "-F", "next", "-f", "a.tar", "file"}, o);
    EXPECT_EQ(ustar.status, 255);
    EXPECT_EQ(ustar.err, diag({"Multi volume archives are not supported with ustar format."}));
    auto old = run_program("welmot", {"-c", "-o", "H=xustar", "-M", "-F", "next", "-f", "b.tar", "file"}, o);
    EXPECT_EQ(old.err, diag({"Multi volume archives are not supported with tar format."}));  // -o wins
    auto xustar = run_program("welmot", {"-c", "-M", "-F", "next", "H=xustar", "-f", "c.tar", "file"}, o);
    EXPECT_EQ(xustar.err.find("not supported"), std::string::npos) << xustar.err;
    // Added to a new archive, members take the layout asked for; added to
    // archives of layouts with volumes or labels, they take theirs.
    auto label = run_program("welmot", {"-r", "-V", "MYLABEL", "-f", "l.tar", "file"}, o);
    EXPECT_EQ(label.status, 255);
    EXPECT_EQ(label.err, diag({"Volume labels are not supported with ustar format."}));
    EXPECT_FALSE(exists(dir / "l.tar"));
    for (std::string type : {"xustar", "welmot"}) {
        auto made = run_program("welmot", {"-c", "-V", "first", "H=" + type, "-f", "d.tar", "file"}, o);
        EXPECT_EQ(made.status, 0) << made.err;
        std::vector<std::string> add = {"-r", "-V", "second", "-f", "d.tar", "file"};
        if (type == "xustar")
            add.insert(add.end(), {"-M", "-F", "next"});
        auto added = run_program("welmot", add, o);
        EXPECT_EQ(added.status, 0) << type << ": " << added.err;
        auto list = run_program("welmot", {"-t", "-f", "d.tar"}, o);
        EXPECT_NE(list.out.find("second --Volume Header--"), std::string::npos) << list.out;
        std::remove((dir / "d.tar").c_str());
    }
}

// Whatever refuses a creation leaves an old archive byte for byte as it was,
// and makes no archive file where there was none.
TEST(WelmotMainFlow, RefusedCreationLeavesTheArchiveWhole)
{
    temp_dir dir;
    write_file(dir / "file", "data");
    std::string old(3 * 512, 'o');
    old += std::string(1024, '\0');
    run_options o;
    o.cwd = dir.path;
    struct row {
        std::vector<std::string> args;  // the archive is "re.tar"
        std::string message;
    } rows[] = {
        {{"-c", "-M", "-F", "next", "-f", "re.tar", "file"},
         "Multi volume archives are not supported with ustar format."},
        {{"-c", "-o", "-M", "-F", "next", "-f", "re.tar", "file"},
         "Multi volume archives are not supported with tar format."},
        {{"-c", "-V", "MYLABEL", "-f", "re.tar", "file"},
         "Volume labels are not supported with ustar format."},
        {{"cf", "re.tar", "file"}, "Will not overwrite non empty plain files in compat mode."},
        {{"-c", "-z", "-f", "re.tar", "file"}, "Use a command like: welmot -cf - dir | gzip >dir.tar.gz"},
        {{"-c", "--use-compress-program=xz", "-f", "re.tar", "file"},
         "Use a command like: welmot -cf - dir | xz >dir.tar.xz"},
        {{"-c", "-f", "re.tar"}, "Will not create an empty archive."},
        {{"-c", "--owner=x", "-f", "re.tar", "file"}, "The --owner option is not yet implemented."},
        {{"-c", "-s", "-f", "re.tar", "file"}, "The --same-order option is completely useless."},
        {{"-c", "-x", "-f", "re.tar", "file"}, "Too many commands"},
        {{"-c", "H=xustar", "-M", "-b", "1", "-L", "1", "-F", "next", "-f", "re.tar", "file"},
         "Tape size must be at least 3 blocks."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        write_file(dir / "re.tar", old);
        auto res = run_program("welmot", r.args, o);
        EXPECT_EQ(res.status, 255);
        EXPECT_NE(res.err.find("welmot: " + r.message), std::string::npos) << res.err;
        EXPECT_EQ(read_file(dir / "re.tar"), old);
        // Where there was no archive, none is made.
        remove_tree(dir / "re.tar");
        if (r.args[0] != "cf") {
            run_program("welmot", r.args, o);
            EXPECT_FALSE(exists(dir / "re.tar"));
        }
    }
}

TEST(WelmotMainFlow, RemoteArchiveIsRefusedBeforeTheOpen)
{
    // A name with a host part is refused before anything is opened; with
    // --force-local it is a local file name.
    auto remote = run_program("welmot", {"-t", "-f", "host:/nonexistent-dir/x"});
    EXPECT_EQ(remote.status, 255);
    EXPECT_EQ(remote.err, diag({"Remote tape support not present."}));
    auto local = run_program("welmot", {"-t", "--force-local", "-f", "host:/nonexistent-dir/x"});
    EXPECT_TRUE(opened_missing(local, "host:/nonexistent-dir/x")) << local.err;
}

// ---- Signals -------------------------------------------------------------

namespace {

// welmot reading an archive from a FIFO that the test holds open without
// writing: once the test's own open of the FIFO returns, welmot has opened it
// for reading, so its signal handlers are armed, and it waits for data.
// Starts it with SIGINT and SIGQUIT set to disposition; its standard error
// is a pipe, so that what a handler prints can be waited for.
struct blocked_run {
    temp_dir dir;
    std::string fifo = dir / "fifo";
    pid_t pid = -1;
    int writer = -1;  // the test's end of the FIFO
    int err_fd = -1;  // the reading end of welmot's standard error
    std::string err;  // what has been read from it

    explicit blocked_run(void (*disposition)(int))
    {
        make_fifo(fifo);
        std::string prog = program_path("welmot");
        int err_pipe[2];
        if (pipe(err_pipe) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            signal(SIGINT, disposition);
            signal(SIGQUIT, disposition);
            dup2(err_pipe[1], 2);
            close(err_pipe[0]);
            close(err_pipe[1]);
            execl(prog.c_str(), "welmot", "-t", "-f", fifo.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(err_pipe[1]);
        err_fd = err_pipe[0];
        writer = open(fifo.c_str(), O_WRONLY);
    }
    ~blocked_run()
    {
        if (writer >= 0)
            close(writer);
        if (err_fd >= 0)
            close(err_fd);
    }
    // Reads standard error until it holds count lines, or until its end.
    void read_lines(size_t count)
    {
        char buf[256];
        while ((size_t)std::count(err.begin(), err.end(), '\n') < count) {
            ssize_t n = read(err_fd, buf, sizeof buf);
            if (n <= 0)
                return;
            err.append(buf, (size_t)n);
        }
    }
    // Lets the reading see the end of an empty archive, then waits for the end.
    int finish()
    {
        close(writer);
        writer = -1;
        return wait_for_end();
    }
    // Waits for the end of the program, then takes the rest of its messages:
    // all in the pipe by now, whoever else still holds its writing end.
    int wait_for_end()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
        read_lines(SIZE_MAX);
        return status;
    }
};

}  // namespace

TEST(WelmotSignals, InterruptPrintsStatisticsAndEndsBySignal)
{
    blocked_run r(SIG_DFL);
    ASSERT_GE(r.writer, 0);
    const std::string line = "welmot: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n";
    kill(r.pid, SIGQUIT);  // statistics only: the run goes on
    r.read_lines(1);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(waitpid(r.pid, nullptr, WNOHANG), 0);
    kill(r.pid, SIGINT);
    int status = r.wait_for_end();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(r.err, line + line);
}

// An ignored signal is dropped when it is sent; one that a handler took over
// would be pending, and delivered before welmot could see the end of the
// archive.
TEST(WelmotSignals, SignalsIgnoredAtStartStayIgnored)
{
    blocked_run r(SIG_IGN);
    ASSERT_GE(r.writer, 0);
    kill(r.pid, SIGINT);
    kill(r.pid, SIGQUIT);
    int status = r.finish();
    EXPECT_FALSE(WIFSIGNALED(status));
    // The statistics of the run's end, once: the ignored signals add none.
    size_t first = r.err.find("blocks +");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("blocks +", first + 1), std::string::npos) << r.err;
}
