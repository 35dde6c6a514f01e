// The Solaris tar command line of pelkis.
#include "frontends/solaris/pelkis.h"

#include "engine/run/defaults.h"
#include "engine/run/keyletters.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/getargs.h"

const char pelkis_option_table[] =
    COMMON_OPTION_ENTRIES ",copy,diff,O,z,bz,c,r,t,u,x,b&,B,e,E,f&,F,h,i,k&,l,m,n,o,p,P,q,v+,w,X*,@,?";

// The defaults file of the archive entries, and the second reading of the
// FIFO settings.
static const char solaris_defaults_file[] = "/etc/default/tar";

// k moves nothing: its word takes the word that follows it in the new vector.
static const key_letter_rules pelkis_key_rules = {
    "crtuxbBeEfFhiklmnopPqvwX@01234567",
    "fbX",
    "--",  // a single "-" in front of a bundle is skipped
    "Illegal option '%c'.\n",
};

void pelkis_convert_args(int *argc, char ***argv) { convert_key_letters(argc, argv, pelkis_key_rules); }

// Options of this command line that are not engine variables.
struct pelkis_flags {
    int help, xhelp, version, no_fifo, old_tar;
    int e, E, p, q, at;
    const char *X;
    char drive;
};

void pelkis_parse(int argc, char **argv)
{
    hdrtype = HT_USTAR;
    opt_return_to_initial_dir = 1;
    pelkis_flags f{};

    int ac = argc - 1;
    char **av = argv + 1;
    int file_count = count_file_args(ac, av, pelkis_option_table);

    option_result r = parse_all_options(
        &ac, &av, pelkis_option_table, COMMON_OPTION_VARIABLES(f),
        // copy, diff, O, z, bz
        &opt_copy, &opt_diff, &f.old_tar, &opt_gzip, &opt_bzip2,
        // the commands, then the modifier letters
        &opt_create, &opt_append, &opt_list, &opt_update, &opt_extract,
        (option_callback)parse_blocking_factor, &opt_block_size, &opt_read_full_records, &f.e, &f.E,
        (option_callback)add_archive_name, nullptr, &opt_sccs_skip_level, &opt_follow_symlinks,
        &opt_ignore_zeros, (option_callback)parse_number_kbytes, &opt_tape_size, &opt_no_missing_links,
        &opt_no_restore_mtime, &opt_not_tape, &opt_no_same_owner, &f.p, &opt_no_dirslash, &f.q, &opt_verbose,
        &opt_interactive, &f.X, &f.at,
        // the drive digit
        &f.drive);
    if (r < 0) {
        error_code(-1, "Bad Option: %s.\n", ac > 0 && *av ? *av : "");
        print_usage(-1);
    }
    if (f.drive && (f.drive < '0' || f.drive > '7')) {
        error_code(-1, "Bad Option: -%c.\n", f.drive);
        print_usage(-1);
    }
    handle_help_version("pelkis", f.help, f.xhelp, f.version);

    const refusal_row refused[] = {
        {f.e != 0, "The -e option is not yet implemented."},
        {f.E != 0, "The -E option is not yet implemented."},
        {opt_not_tape != 0, "The -n option is not yet implemented."},
        {f.p != 0, "The -p option is not yet implemented."},
        {f.q != 0, "The -q option is not yet implemented."},
        {f.X != nullptr, "The -X option is not yet implemented."},
        {f.at != 0, "The -@ option is not yet implemented."},
    };
    refuse_given(refused);

    // This command line's variant of the common checks: its own defaults file
    // for the archive entries, and the links report turned over when it is
    // called as tar (-l then asks for it instead of silencing it).
    archive_entry_file = solaris_defaults_file;
    toggle_link_report_as_tar = 1;
    check_common_options(f.old_tar, 0, 1, f.drive ? f.drive : -1, f.no_fifo, 0);
    refuse_empty_create(file_count, 1);
    read_fifo_size_defaults(&opt_fifo_size, solaris_defaults_file);
}

void pelkis_usage_trailer() { print_interface_trailer("tar", "Solaris tar"); }

void pelkis_usage(int status) { print_short_usage("--help", "--xhelp", nullptr, status); }

void pelkis_help(int status)
{
    static const char *const lines[] = {
        "Cmd:\n",
        "\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n",
        "\t-x/-t\t\textract/list named files from tape\n",
        "\t--copy\t\t(*) copy named files to destination directory\n",
        "\t--diff\t\t(*) diff archive against file system (see -xhelp)\n",
        "Options:\n",
        "\t--help\t\t(*) print this help\n",
        "\t--xhelp\t\t(*) print extended help\n",
        "\t--version\t(*) print version information and exit\n",
        "\t-b #\t\tset blocking factor to #x512 Bytes (default 20)\n",
        "\t-B\t\tperform multiple reads (needed on pipes)\n",
        "\t-e\t\tXXX Not implemented\n",
        "\t-E\t\tXXX Not implemented\n",
        "\t-f nm\t\tuse 'nm' as tape instead of stdin/stdout\n",
        "\t-F,-FF,-FFF,...\tdo not store/create SCCS/RCS, core and object files\n",
        "\t-h\t\tfollow symbolic links as if they were files\n",
        "\t-i\t\tignore checksum errors\n",
        "\t-k yy\t\tXXX Not implemented\n",
        "\t-l\t\tprint a message if not all links are dumped\n",
        "\t-m\t\tdo not restore access and modification time\n",
        "\t-n\t\tXXX Not implemented\n",
        "\t-o\t\tdo not restore owner and group\n",
        "\t-O\t\t(*)be compatible to old tar (except for checksum bug)\n",
        "\t-p\t\trestore filemodes of directories\n",
        "\t-P\t\tXXX Not implemented\n",
        "\t-q\t\tXXX Not implemented\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-w\t\tdo interactive creation/extraction/renaming\n",
        "\t-X yy\t\tXXX Not implemented\n",
        "\t-@\t\tXXX Not implemented\n",
        "\t-[0-7]\t\tSelect an alternative tape drive\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\nAll options marked with (*) are not defined by Solaris tar.\n",
    };
    print_usage_line();
    print_text_lines(lines, sizeof lines / sizeof lines[0]);
    print_usage_trailer();
    exit_with_handlers(status);
}

void pelkis_xhelp(int status) { print_extended_help("--", "Solaris tar", status); }
