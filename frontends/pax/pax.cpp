// The POSIX pax command line of ronth.
#include "frontends/pax/pax.h"

#include "engine/ops/subst.h"
#include "engine/run/keyletters.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/getargs.h"

const char pax_option_table[] =
    COMMON_OPTION_ENTRIES ",z,bz,r,w,a,b&,c,d,f&,H,i,k,L,l,n,o*,p&,s&,t,u,v+,x&,X";

// k and X are plain flags here and move nothing.
static const key_letter_rules pax_key_rules = {
    "crtuxbfXBFTLdehijklmnopvwz01234567",
    "fb",
    "-",
    "Illegal option '%c' for compat mode.\n",
};

void pax_convert_args(int *argc, char ***argv) { convert_key_letters(argc, argv, pax_key_rules); }

// Options of this command line that are not engine variables.
struct pax_flags {
    int help, xhelp, version, no_fifo;
    int read, write, append, no_descend, interactive, link, access_time, newer_only;
    const char *options;  // -o
};

// The command that -r, -w, -a and -u make, and the name list of the modes
// that read names from standard input.
static void select_mode(const pax_flags &f, int file_count)
{
    if (f.read && f.write) {
        opt_copy = 1;
        if (file_count == 1)  // the target directory alone
            opt_files_from = "-";
    } else if (f.read) {
        opt_extract = 1;
    } else if (f.write && f.append) {
        if (f.newer_only)
            opt_update = 1;
        else
            opt_append = 1;
    } else if (f.write) {
        opt_create = 1;
        if (file_count == 0)
            opt_files_from = "-";
    } else {
        opt_list = 1;
    }
}

void pax_parse(int argc, char **argv)
{
    hdrtype = HT_USTAR;
    opt_ls_listing = 1;
    opt_pattern_args = 1;
    pax_flags f{};

    int ac = argc - 1;
    char **av = argv + 1;
    int file_count = count_file_args(ac, av, pax_option_table);

    option_callback number_long = parse_number_long;
    option_result r = parse_all_options(
        &ac, &av, pax_option_table, COMMON_OPTION_VARIABLES(f),
        // z, bz, then this command line's letters
        &opt_gzip, &opt_bzip2, &f.read, &f.write, &f.append, number_long, &opt_block_size, &opt_invert_match,
        &f.no_descend, (option_callback)add_archive_name, nullptr, &opt_follow_args, &f.interactive,
        &opt_keep_old_files, &opt_follow_symlinks, &f.link, &opt_one_match, &f.options,
        (option_callback)parse_pax_p_option, nullptr, (option_callback)add_subst_pattern, &opt_subst,
        &f.access_time, &f.newer_only, &opt_verbose, (option_callback)parse_header_type_option,
        &opt_forced_header_type, &opt_one_file_system);
    if (r < 0) {
        error_code(-1, "Bad Option: %s.\n", ac > 0 && *av ? *av : "");
        print_usage(-1);
    }
    handle_help_version("ronth", f.help, f.xhelp, f.version);

    select_mode(f, file_count);
    if (f.access_time && (opt_create || opt_update || opt_append || opt_copy))
        opt_atime_preserve = 1;  // reset the access times of the files read
    if (f.no_descend)
        opt_no_recursion = 1;
    if (f.interactive)
        opt_interactive = opt_interactive_rename = 1;
    const refusal_row refused[] = {
        {f.link != 0, "Unsupported option -l."},
        {f.options != nullptr, "SUSv2 / UNIX-98 does not specify any option for -o."},
    };
    refuse_given(refused);
    // Without -u members replace existing files, unless -k keeps them: the
    // check that keeps them is made only where replacing is not unconditional.
    opt_unconditional = (f.newer_only || opt_keep_old_files) ? 0 : 1;
    // -u weighs a member against an earlier member of its name as against a
    // file that was there: the newest copy wins, not the last.
    opt_newest_copy_wins = f.newer_only;

    // A name list from standard input keeps recursion: only -d stops it. The
    // archive is standard input or output unless -f names one.
    check_common_options(0, 1, 0, -1, f.no_fifo, 0);
    opt_no_missing_links = 0;
}

void pax_usage_trailer() { print_interface_trailer("tar", "POSIX standard pax"); }

void pax_usage(int status) { print_short_usage("-help", "-xhelp", "-x help", status); }

void pax_help(int status)
{
    static const char *const lines[] = {
        "Cmd:\n",
        "\t<none>\t\tlist named files from tape\n",
        "\t-r\t\textract named files from tape\n",
        "\t-w\t\twrite archive with named files to tape\n",
        "\t-w -a\t\tupdate/replace named files to tape\n",
        "\t-r -w\t\tcopy named files to destination directory\n",
        "Options:\n",
        "\t-help\t\t(*) print this help\n",
        "\t-xhelp\t\t(*) print extended help\n",
        "\t-version\t(*) print version information and exit\n",
        "\t-b #\t\tset blocking factor to # Bytes (default 10240)\n",
        "\t-c\t\tinvert matching rules\n",
        "\t-d\t\tdo not descend directories\n",
        "\t-f nm\t\tuse 'nm' as tape instead of stdin/stdout\n",
        "\t-i\t\tdo interactive creation/extraction/renaming\n",
        "\t-k\t\tkeep existing files\n",
        "\t-l\t\tlink files rather than copying them\n",
        "\t-n\t\tone match per pattern only\n",
        "\t-o\t\toptions (none specified with SUSv2 / UNIX-98)\n",
        "\t-p string\tset privileges\n",
        "\t-s replstr\tApply ed like pattern substitution -s /old/new/gp on filenames\n",
        "\t-t\t\tTIME\n",
        "\t-u\t\treplace/restore files only if they are newer\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-x header\tgenerate 'header' type archive (see -x help)\n",
        "\t-X\t\tdo not descend mounting points\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\nAll options marked with (*) are not defined by POSIX.\n",
    };
    print_usage_line();
    print_text_lines(lines, sizeof lines / sizeof lines[0]);
    print_usage_trailer();
    exit_with_handlers(status);
}

void pax_xhelp(int status) { print_extended_help("-", "POSIX", status); }
