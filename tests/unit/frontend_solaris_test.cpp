// The option translation of the Solaris tar command line (pelkis): key-letter
// bundles and options, and what each leaves in the option state.
#include <cstring>

#include "engine/state/hdrtype.h"
#include "frontends/solaris/pelkis.h"
#include "tests/unit/cli_child.h"

namespace {

const command_line pelkis = {
    "pelkis",    pelkis_option_table, pelkis_convert_args,  pelkis_parse, pelkis_usage,
    pelkis_help, pelkis_xhelp,        pelkis_usage_trailer, nullptr,      nullptr};

bool is(const char *a, const char *b) { return a && b ? strcmp(a, b) == 0 : a == b; }

struct row {
    std::vector<std::string> args;
    std::function<bool()> check;
};

void expect_rows(const std::vector<row> &rows, const std::string &argv0 = "pelkis")
{
    for (const row &r : rows)
        expect_state(pelkis, argv0, r.args, r.check);
}

}  // namespace

TEST(PelkisBundles, LettersAndTheirValues)
{
    expect_rows({
        {{"tf", "x"},
         [] {
             return opt_list && is(opt_archive_names[0], "x") && opt_compat_f && opt_invoked_as_tar &&
                    hdrtype == HT_USTAR && opt_return_to_initial_dir && opt_blocks == 20;
         }},
        {{"-cvf", "x", "d"}, [] { return opt_create && opt_verbose == 1 && hdrtype == HT_USTAR; }},
        {{"-c", "-v", "-f", "x", "d"}, [] { return opt_create && opt_verbose == 1 && !opt_compat_f; }},
        {{"tvvf", "x"}, [] { return opt_verbose == 2; }},
        // a bare blocking factor counts 512-byte blocks, a scale letter bytes
        {{"tbf", "20", "x"}, [] { return opt_blocks == 20; }},
        {{"tfb", "x", "20b"}, [] { return opt_blocks == 20; }},
        {{"-t", "-b", "10240", "-f", "x"}, [] { return opt_blocks == 10240; }},
        {{"-t", "-b", "10k", "-f", "x"}, [] { return opt_blocks == 20; }},
        {{"t5f", "x"}, [] { return is(opt_archive_names[0], "x"); }},
        {{"xmohiBf", "x"},
         [] {
             return opt_extract && opt_no_restore_mtime && opt_no_same_owner && opt_follow_symlinks &&
                    opt_ignore_zeros && opt_read_full_records;
         }},
        {{"cFf", "x", "d"}, [] { return opt_sccs_skip_level == 1; }},
        {{"-c", "-FF", "-F", "-f", "x", "d"}, [] { return opt_sccs_skip_level == 1; }},
        {{"-c", "-O", "-f", "x", "d"}, [] { return opt_old_tar && hdrtype == HT_TAR; }},
        {{"cPf", "x", "d"}, [] { return opt_no_dirslash == 1; }},
        {{"rf", "x", "d"}, [] { return opt_append && opt_create; }},
        {{"uf", "x", "d"}, [] { return opt_update && opt_create; }},
        {{"--diff", "-f", "x"}, [] { return opt_diff; }},
    });
}

TEST(PelkisBundles, LinksReportFollowsTheNameAndL)
{
    // Called as tar the report is off unless -l asks for it; under another
    // name it is on unless -l is given.
    expect_rows({{{"cf", "x", "d"}, [] { return opt_no_missing_links == 1; }},
                 {{"clf", "x", "d"}, [] { return opt_no_missing_links == 0; }}});
    expect_rows({{{"-c", "-f", "x", "d"}, [] { return opt_no_missing_links == 0; }},
                 {{"-c", "-l", "-f", "x", "d"}, [] { return opt_no_missing_links == 1; }}},
                "archiver");
}

TEST(PelkisBundles, TapeNamesTheArchiveWithoutF)
{
    // TAPE comes before any defaults-file entry, whatever drive is chosen.
    expect_state(
        pelkis, "pelkis", {"t", "-5"}, [] { return opt_list && is(opt_archive_names[0], "/dev/tape-env"); },
        "/dev/tape-env");
    expect_state(
        pelkis, "pelkis", {"tf", "x"}, [] { return is(opt_archive_names[0], "x"); }, "/dev/tape-env");
}
