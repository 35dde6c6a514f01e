// The option translation of the POSIX pax command line (ronth): the mode that
// -r, -w, -a and -u select, and what each option leaves in the option state.
#include <cstring>

#include "engine/state/hdrtype.h"
#include "frontends/pax/pax.h"
#include "tests/unit/cli_child.h"

namespace {

const command_line ronth = {"ronth",  pax_option_table, pax_convert_args,  pax_parse, pax_usage,
                            pax_help, pax_xhelp,        pax_usage_trailer, nullptr,   nullptr};

bool is(const char *a, const char *b) { return a && b ? strcmp(a, b) == 0 : a == b; }

struct row {
    std::vector<std::string> args;
    std::function<bool()> check;
};

void expect_rows(const std::vector<row> &rows, const std::string &argv0 = "ronth")
{
    for (const row &r : rows)
        expect_state(ronth, argv0, r.args, r.check);
}

}  // namespace

TEST(RonthModes, ReadAndWriteFlagsSelectTheCommand)
{
    expect_rows({
        {{},
         [] {
             return opt_list && !opt_extract && !opt_create && hdrtype == HT_USTAR && opt_ls_listing &&
                    opt_pattern_args && opt_unconditional == 1 && is(opt_archive_names[0], "-") &&
                    !opt_files_from && opt_no_missing_links == 0;
         }},
        {{"-r"}, [] { return opt_extract && !opt_list; }},
        {{"-r", "-u"}, [] { return opt_extract && opt_unconditional == 0; }},
        // -k must be able to keep a file, so replacing is no longer unconditional
        {{"-r", "-k"}, [] { return opt_extract && opt_keep_old_files && opt_unconditional == 0; }},
        // names from standard input only without file arguments; recursion stays
        {{"-w"}, [] { return opt_create && is(opt_files_from, "-") && !opt_no_recursion; }},
        {{"-w", "dir"}, [] { return opt_create && !opt_files_from; }},
        {{"-w", "-d", "dir"}, [] { return opt_no_recursion == 1; }},
        {{"-w", "-a", "-f", "x", "f"},
         [] { return opt_append && opt_create && !opt_update && !opt_files_from; }},
        {{"-w", "-a", "-u", "-f", "x"}, [] { return opt_update && opt_create && !opt_files_from; }},
        {{"-a", "-f", "x"}, [] { return opt_list && !opt_append; }},  // -a without -w is ignored
        {{"-w", "-x", "pax", "d"}, [] { return hdrtype == HT_PAX && opt_forced_header_type == HT_PAX; }},
        {{"-w", "-xSustar", "d"}, [] { return opt_forced_header_type == -HT_USTAR; }},
    });
}

TEST(RonthOptions, FlagsReachTheirVariables)
{
    expect_rows({
        // -t resets access times only where files are read
        {{"-w", "-t", "d"}, [] { return opt_atime_preserve == 1; }},
        {{"-w", "-a", "-t", "-f", "x"}, [] { return opt_atime_preserve == 1; }},
        {{"-r", "-t"}, [] { return opt_atime_preserve == 0; }},
        {{"-t"}, [] { return opt_list && opt_atime_preserve == 0; }},
        {{"-c", "-n", "-H", "-L", "-X", "-k"},
         [] {
             return opt_invert_match && opt_one_match && opt_follow_args && opt_follow_symlinks &&
                    opt_one_file_system && opt_keep_old_files;
         }},
        {{"-v", "-v"}, [] { return opt_verbose == 2; }},
        {{"-vvv"}, [] { return opt_verbose == 3; }},
        {{"-s", "/a/b/", "-s", ",x,y,g"}, [] { return opt_subst == 1; }},
        {{"-r", "-p", "em"},
         [] {
             return opt_same_permissions && opt_acl && opt_no_restore_mtime == 1 && opt_no_same_owner == 0;
         }},
        {{"-b", "5120"}, [] { return opt_blocks == 10; }},  // a byte count
        {{"-b", "10k"}, [] { return opt_blocks == 20; }},
        {{"-f", "v1", "-f", "v2"}, [] { return opt_archive_count == 2 && is(opt_archive_names[0], "v1"); }},
        {{"-z"}, [] { return opt_gzip; }},
        {{"pattern", "-r", "other", "-v"}, [] { return opt_extract && opt_verbose == 1; }},
    });
}

TEST(RonthOptions, TarNameBundles)
{
    // t is the access-time flag here: the bundle tv lists.
    expect_rows(
        {{{"tv"}, [] { return opt_list && opt_verbose == 1 && opt_atime_preserve == 0; }},
         {{"rvf", "arch"}, [] { return opt_extract && is(opt_archive_names[0], "arch") && opt_compat_f; }},
         {{"wkXf", "arch", "d"}, [] { return opt_create && opt_keep_old_files && opt_one_file_system; }}},
        "tar");
}
