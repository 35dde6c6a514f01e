// The cpio command line of dusket.
#include "frontends/cpio/cpio.h"

#include <cstdint>

#include "engine/format/tarfield.h"
#include "engine/run/keyletters.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/getargs.h"

// The word -C is the block size here, never the directory: the block-size
// entry stands first, in the place of the common "C*" entry, so that it wins.
// The engine parses the first entry alone only while a directory is set,
// which nothing on this command line does.
const char cpio_option_table[] =
    "C&," COMMON_OPTION_TAIL ",z,bz,i,o,p,a,A,b,B,c,d,E*,f,H&,I&,O&,k,l,L,m,M*,P,r,R,s,S,t,u,6,@,V,v";

// f, b and k are plain flags here and move nothing; X has no entry at all.
static const key_letter_rules cpio_key_rules = {
    "crtuxbfXBFTLdehijklmnopvwz01234567",
    "X",
    "-",
    "Illegal option '%c' for compat mode.\n",
};

void cpio_convert_args(int *argc, char ***argv) { convert_key_letters(argc, argv, cpio_key_rules); }

// Options of this command line that are not engine variables.
struct cpio_flags {
    int help, xhelp, version, no_fifo;
    int copy_in, copy_out, swap, big_records, char_header, make_dirs;
    int link, restore_times, reassign, swap_bytes, swap_halfwords, v6, xattrs, special_verbose;
    const char *message;
    int64_t block_size;  // -C
};

// The one command of -i, -o or -p, with what it implies.
static void select_command(cpio_flags &f)
{
    int commands = f.copy_in + f.copy_out + opt_copy;
    if (commands > 1)
        refuse_with_usage("Too many commands, only one of -i -o or -p is allowed.");
    if (commands == 0)
        refuse_with_usage("Missing command, one of -i, -o or -p must be specified.");
    if (f.copy_in) {
        if (opt_list)
            opt_atime_preserve = 0;
        else
            opt_extract = 1;
    }
    if (f.copy_out && !opt_append)
        opt_create = 1;
    if ((f.copy_out || opt_copy) && !opt_files_from)
        opt_files_from = "-";
    if (opt_append)
        f.no_fifo = 1;
}

// -B and -C set the record size themselves, over a bs= value.
static void set_record_size(const cpio_flags &f)
{
    if (f.big_records) {
        if (f.block_size != 0)
            refuse_with_usage("Only one of -B -C.");
        opt_blocks = 10;
        opt_block_size = 5120;
    }
    if (f.block_size > 0) {
        if (f.block_size > INT32_MAX)
            refuse_with_usage("Blocksize used with -C too large.");
        opt_blocks = (int)(f.block_size / TAR_BLOCK_SIZE);
        opt_block_size = f.block_size;
    }
}

void cpio_parse(int argc, char **argv)
{
    hdrtype = HT_BIN;
    opt_pattern_args = 1;
    opt_count_unmatched = 0;  // as cpio: a pattern that matched nothing is only said
    opt_args_keep_slash = 1;  // as cpio: "d/" matches the name "d/" alone
    cpio_flags f{};

    int ac = argc - 1;
    char **av = argv + 1;
    option_callback archive_name = add_archive_name;
    option_result r = parse_all_options(
        &ac, &av, cpio_option_table, (option_callback)parse_number_llong, &f.block_size,
        COMMON_OPTION_TAIL_VARIABLES(f),
        // z, bz, then this command line's letters
        &opt_gzip, &opt_bzip2, &f.copy_in, &f.copy_out, &opt_copy, &opt_atime_preserve, &opt_append, &f.swap,
        &f.big_records, &f.char_header, &f.make_dirs, &opt_files_from, &opt_invert_match,
        (option_callback)parse_header_type_option, &opt_forced_header_type, archive_name, nullptr,
        archive_name, nullptr, &opt_ignore_zeros, &f.link, &opt_follow_symlinks, &f.restore_times, &f.message,
        &opt_acl, &opt_interactive_rename, &f.reassign, &f.swap_bytes, &f.swap_halfwords, &opt_list,
        &opt_unconditional, &f.v6, &f.xattrs, &f.special_verbose, &opt_verbose);
    if (r < 0) {
        error_code(-1, "Bad Option: %s.\n", ac > 0 && *av ? *av : "");
        print_usage(-1);
    }
    handle_help_version("dusket", f.help, f.xhelp, f.version);

    select_command(f);
    if (f.swap)
        refuse_with_usage("Unsupported option -b.");
    set_record_size(f);
    if (f.char_header) {
        if (opt_forced_header_type != 0)
            refuse_with_usage("Only one of -c -H.");
        opt_forced_header_type = HT_ASC;
    }
    const refusal_row refused[] = {
        {f.link != 0, "Unsupported option -l."},           {f.message != nullptr, "Unsupported option -M."},
        {f.reassign != 0, "Unsupported option -R."},       {f.swap_bytes != 0, "Unsupported option -s."},
        {f.swap_halfwords != 0, "Unsupported option -S."}, {f.v6 != 0, "Unsupported option -6."},
        {f.xattrs != 0, "Unsupported option -@."},         {f.special_verbose != 0, "Unsupported option -V."},
    };
    refuse_given(refused);
    if (opt_interactive_rename)
        opt_interactive = 1;
    opt_no_restore_mtime = f.restore_times ? 0 : 1;

    // A name list switches recursion off: -o and -p take exactly the names
    // they read. The archive is standard input or output unless named.
    check_common_options(0, 0, 0, -1, f.no_fifo, 0);
    opt_no_missing_links = 0;
}

void cpio_usage_trailer() { print_interface_trailer("tar", "SUSv2 standard cpio"); }

void cpio_usage(int status) { print_short_usage("-help", "-xhelp", "-H help", status); }

void cpio_help(int status)
{
    static const char *const lines[] = {
        "Cmd:\n",
        "\t-o\t\tCopy out (write files to an archive)\n",
        "\t-i\t\tCopy in (extract files from archive)\n",
        "\t-it\t\tList (files from archive)\n",
        "\t-p\t\tPass (copy files to different location)\n",
        "Options:\n",
        "\t-help\t\t(*) print this help\n",
        "\t-xhelp\t\t(*) print extended help\n",
        "\t-version\t(*) print version information and exit\n",
        "\t-a\t\treset access time after storing file\n",
        "\t-A\t\t(+) append to an existing archive\n",
        "\t-b\t\t(+) swap bytes and halfwords\n",
        "\t-B\t\tblock input/output to 5120 bytes records\n",
        "\t-c\t\twrite/read header information in character form\n",
        "\t-C #\t\t(+) set (input/output) block size to #\n",
        "\t-d\t\tcreate directories as needed\n",
        "\t-E name\t\t(+) read filenames from named file\n",
        "\t-f\t\tinvert matching rules\n",
        "\t-H header\t(+) generate 'header' type archive (see -H help)\n",
        "\t-I nm\t\t(+) use 'nm' as tape instead of stdin/stdout\n",
        "\t-k\t\t(+) inore errors - skip corrupt data\n",
        "\t-l\t\tlink files rather than copying them\n",
        "\t-L\t\t(+) follow symbolic links as if they were files\n",
        "\t-m\t\trestore access and modification time\n",
        "\t-M\t\t(+) message to use when switching media\n",
        "\t-O nm\t\t(+) use 'nm' as tape instead of stdin/stdout\n",
        "\t-P\t\t(+) handle access control lists\n",
        "\t-r\t\tdo interactive creation/extraction/renaming\n",
        "\t-R nm\t\t(+) reassign ownership and group information\n",
        "\t-s\t\t(+) swap bytes\n",
        "\t-S\t\t(+) swap halfwords\n",
        "\t-t\t\twrite a table of contents\n",
        "\t-u\t\trestore files unconditionally\n",
        "\t-v\t\tincrement verbose level\n",
        "\t-V\t\t(+) special verbose\n",
        "\t-6\t\t(+) UNIX V6 binary cpio compatibility\n",
        "\t-@\t\t(+) manage extended file attributes\n",
        "\t-z\t\t(*) pipe input/output through gzip, does not work on tapes\n",
        "\t-bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\nAll options marked with (*) are not defined by SUSv2 nor by SVr4.\n",
        "All options marked with (+) are SVr4 extensions.\n",
        "\nThe -c option is compatible to SVr4 cpio and thus is equivalent to -Hasc.\n",
        "If you like the archive type from SUSv2 cpio -c, use -Hcpio instead.\n",
    };
    print_usage_line();
    print_text_lines(lines, sizeof lines / sizeof lines[0]);
    print_usage_trailer();
    exit_with_handlers(status);
}

void cpio_xhelp(int status) { print_extended_help("-", "SUSv2 nor by SVr4", status); }
