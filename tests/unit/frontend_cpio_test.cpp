// The option translation of the cpio command line (dusket): what each option
// leaves in the option state once the command line is accepted.
#include <cstring>

#include "engine/state/hdrtype.h"
#include "frontends/cpio/cpio.h"
#include "tests/unit/cli_child.h"

namespace {

// The cpio front end's option table, argument conversion, parser and help texts, bundled under the
// program name "dusket" for every row below.
const command_line dusket = {"dusket",  cpio_option_table, cpio_convert_args,  cpio_parse, cpio_usage,
                             cpio_help, cpio_xhelp,        cpio_usage_trailer, nullptr,    nullptr};

// Compares two C strings without calling strcmp on a null pointer: is(nullptr, nullptr) is true,
// is("a", nullptr) is false.
bool is(const char *a, const char *b) { return a && b ? strcmp(a, b) == 0 : a == b; }

// One command line and what the option state must look like once it has been accepted.
struct row {
    // The words after argv0, in the order they are given.
    std::vector<std::string> args;
    // Reads the global option variables after the parse; it returns false for any row whose state
    // differs.
    std::function<bool()> check;
};

// Each row is handed to expect_state with the same command line; argv0 defaults to "dusket", and
// TarNameBundles passes "tar" instead.
void expect_rows(const std::vector<row> &rows, const std::string &argv0 = "dusket")
{
    for (const row &r : rows)
        expect_state(dusket, argv0, r.args, r.check);
}

}  // namespace

TEST(DusketCommands, ModesAndTheirNameLists)
{
    expect_rows({
        {{"-i"},
         [] {
             // With -i and nothing else, the archive defaults to "-" with a count of 1, the header
             // type to HT_BIN, and mtime restoring is off.
             return opt_extract && !opt_list && !opt_create && hdrtype == HT_BIN && opt_pattern_args &&
                    !opt_files_from && is(opt_archive_names[0], "-") && opt_archive_count == 1 &&
                    opt_no_restore_mtime == 1 && opt_no_missing_links == 0 && !opt_no_recursion;
         }},
        // -t lists with -i and takes back the access-time flag
        {{"-i", "-a", "-t"}, [] { return opt_list && !opt_extract && !opt_atime_preserve; }},
        {{"-itv"}, [] { return opt_list && opt_verbose == 1; }},
        // -o reads the names from standard input and archives exactly them
        {{"-o", "a", "b"},
         [] {
             // The file arguments are not read as names here; -o forces reading names from "-" and
             // turns recursion off.
             return opt_create && is(opt_files_from, "-") && opt_no_recursion &&
                    opt_forced_header_type == HT_BIN && hdrtype == HT_BIN;
         }},
        {{"-o", "-E", "list", "-a"}, [] { return is(opt_files_from, "list") && opt_atime_preserve; }},
        {{"-o", "-A", "-O", "arch"},
         [] {
             // -A keeps create mode set, and -O names the first archive.
             return opt_append && opt_create && is(opt_files_from, "-") && is(opt_archive_names[0], "arch");
         }},
        {{"-i", "-I", "v1", "-I", "v2"},
         [] { return opt_archive_count == 2 && is(opt_archive_names[1], "v2"); }},
    });
}

TEST(DusketOptions, HeaderTypesAndRecordSizes)
{
    // The block size is the block count times 512: 20 gives 10240 and 10 gives 5120, so -C 1m is
    // 1048576 / 512 = 2048 blocks.
    expect_rows({
        {{"-o", "-c"}, [] { return hdrtype == HT_ASC && opt_forced_header_type == HT_ASC; }},
        {{"-o", "-H", "odc"}, [] { return hdrtype == HT_ODC; }},
        {{"-o", "-Hcrc"}, [] { return hdrtype == HT_CRC; }},
        {{"-i", "-c"}, [] { return opt_forced_header_type == HT_ASC; }},
        {{"-i"}, [] { return opt_blocks == 20 && opt_block_size == 10240; }},
        {{"-i", "-B"}, [] { return opt_blocks == 10 && opt_block_size == 5120; }},
        {{"-i", "bs=20k", "-B"}, [] { return opt_blocks == 10; }},  // -B wins over bs=
        {{"-i", "-C", "10240"}, [] { return opt_blocks == 20; }},
        {{"-i", "-C10k"}, [] { return opt_blocks == 20; }},
        {{"-i", "-C", "1m", "bs=5k"}, [] { return opt_blocks == 2048; }},
        {{"-i", "-C", "0", "bs=5k"}, [] { return opt_blocks == 10; }},  // 0 changes nothing
        {{"-i", "-B", "-C", "0"}, [] { return opt_blocks == 10; }},
    });
}

TEST(DusketOptions, FlagsReachTheirVariables)
{
    // Repeating -v, whether separately or bundled, still leaves opt_verbose at 1.
    expect_rows({
        {{"-i", "-m"}, [] { return opt_no_restore_mtime == 0; }},
        {{"-i", "-v", "-v"}, [] { return opt_verbose == 1; }},  // a flag, not a counter
        {{"-ivv"}, [] { return opt_verbose == 1; }},
        {{"-i", "-f", "-k", "-L", "-u", "-d"},
         [] { return opt_invert_match && opt_ignore_zeros && opt_follow_symlinks && opt_unconditional; }},
        {{"-i", "-P"}, [] { return opt_acl && opt_same_permissions; }},
        {{"-i", "-z"}, [] { return opt_gzip && !opt_bzip2; }},
        {{"-i", "-bz"}, [] { return opt_bzip2 && !opt_gzip; }},
        {{"-i", "-/", "-..", "-secure-links", "-numeric", "-no-fsync", "-time", "-no-statistics",
          "-fifostats", "-xfflags", "xd=3", "fs=1k"},
         [] {
             // The key=value words take sizes with suffixes, so fs=1k becomes 1024 and xd=3
             // becomes opt_xdebug 3.
             return opt_absolute_names && opt_allow_dotdot && opt_secure_links && opt_numeric &&
                    opt_no_fsync && opt_time && opt_no_statistics && opt_fifostats && opt_xfflags &&
                    opt_xdebug == 3 && opt_fifo_size == 1024;
         }},
        // options between and after file arguments
        {{"pattern", "-i", "other", "-m"}, [] { return opt_extract && opt_no_restore_mtime == 0; }},
    });
}

// -c in the bundle sets HT_ASC and leaves opt_compat_f off.
TEST(DusketOptions, TarNameBundles)
{
    // Under a tar name the first word's letters are this command line's options.
    expect_rows(
        {{{"itv"}, [] { return opt_list && opt_verbose == 1 && opt_invoked_as_tar; }},
         {{"ovfc"}, [] { return opt_create && opt_invert_match && hdrtype == HT_ASC && !opt_compat_f; }}},
        "tar");
}
