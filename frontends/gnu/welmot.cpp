// The GNU tar command line of welmot.
#include "frontends/gnu/welmot.h"

#include <cstdlib>
#include <cstring>

#include "engine/fs/vesk_unix.h"
#include "engine/ops/match.h"
#include "engine/run/keyletters.h"
#include "engine/run/optvalues.h"
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/getargs.h"

const char welmot_key_letters[] = "crtuxdAWkUSOGgmpsfMLFbiBVojzZCTXPhlKNvRw01234567";
const char welmot_moving_letters[] = "fbX";

const char welmot_option_table[] =
    COMMON_OPTION_ENTRIES ",copy,diff,H&,z,bz"
                          ",create,c,append,r,list,t,update,u,extract,get,x,compare,d"
                          ",catenate,concatenate,A,delete,verify,W,remove-files"
                          ",keep-old-files,k,unlink-first,U,recursive-unlink,sparse,S,to-stdout,O"
                          ",incremental,G,listed-incremental*,g*,ignore-failed-read,owner*,group*,mode*"
                          ",atime-preserve,modification-time,m,same-owner,no-same-owner,numeric-owner"
                          ",same-permissions,preserve-permissions,p,no-same-permissions"
                          ",same-order,preserve,preserve-order,s,force-local"
                          ",file&,f&,rsh-command*,multi-volume,M,tape-length&,L&"
                          ",new-volume-script*,info-script*,F*,volno-file*"
                          ",blocking-factor&,b&,record-size&,ignore-zeros,i,read-full-records,B,label*,V*"
                          ",old-archive,portability,o,posix,bzip2,j,gzip,ungzip,compress,uncompress,Z"
                          ",use-compress-program*,files-from*,T*,null,exclude&,exclude-from*,X*"
                          ",anchored,no-anchored,ignore-case,no-ignore-case,wildcards,no-wildcards"
                          ",wildcards-match-slash,no-wildcards-match-slash"
                          ",absolute-names,P,dereference,h,no-recursion,one-file-system,l"
                          ",starting-file*,K*,newer*,after-date*,N*,newer-mtime*,backup*,suffix*"
                          ",v+,verbose+,checkpoint,totals,block-number,R,interactive,confirmation,w,?";

static const key_letter_rules welmot_key_rules = {
    welmot_key_letters,
    welmot_moving_letters,
    "--",  // a single "-" in front of a bundle is skipped
    "Illegal option '%c'.\n",
};

void welmot_convert_args(int *argc, char ***argv) { convert_key_letters(argc, argv, welmot_key_rules); }

// Options of this command line that are not engine variables.
struct welmot_flags {
    int help, xhelp, version, no_fifo, old_tar, posix, totals;
    int same_owner, no_same_permissions, same_order;
    int catenate, delete_, verify, remove_files, incremental, ignore_failed_read;
    int null, anchored, no_anchored, ignore_case, no_ignore_case, wildcards, no_wildcards;
    int wildcards_match_slash, no_wildcards_match_slash, checkpoint;
    const char *listed_incremental, *owner, *group, *mode, *rsh_command, *volno_file;
    const char *exclude_from, *starting_file, *newer, *newer_mtime, *backup, *suffix;
    int64_t record_size;
    char device;
};

static const char incremental_hint[] = "Use the true incremental dump feature from vesk instead.";

// The options into the engine's variables and this command line's own flags;
// a word or device letter the table does not take is refused.
static void parse_welmot_options(int *ac, char ***av, welmot_flags &w)
{
    option_result r = parse_all_options(
        ac, av, welmot_option_table, COMMON_OPTION_VARIABLES(w),
        // copy, diff, H, z, bz
        &opt_copy, &opt_diff, (option_callback)parse_header_type_option, &opt_forced_header_type, &opt_gzip,
        &opt_bzip2,
        // commands
        &opt_create, &opt_create, &opt_append, &opt_append, &opt_list, &opt_list, &opt_update, &opt_update,
        &opt_extract, &opt_extract, &opt_extract, &opt_diff, &opt_diff, &w.catenate, &w.catenate, &w.catenate,
        &w.delete_, &w.verify, &w.verify, &w.remove_files,
        // extraction
        &opt_keep_old_files, &opt_keep_old_files, &opt_unlink_first, &opt_unlink_first, &opt_recursive_unlink,
        &opt_sparse, &opt_sparse, &opt_to_stdout, &opt_to_stdout, &w.incremental, &w.incremental,
        &w.listed_incremental, &w.listed_incremental, &w.ignore_failed_read, &w.owner, &w.group, &w.mode,
        &opt_atime_preserve, &opt_no_restore_mtime, &opt_no_restore_mtime, &w.same_owner, &opt_no_same_owner,
        &opt_numeric, &opt_same_permissions, &opt_same_permissions, &opt_same_permissions,
        &w.no_same_permissions, &w.same_order, &w.same_order, &w.same_order, &w.same_order, &opt_force_local,
        // archive and volumes
        (option_callback)add_archive_name, nullptr, (option_callback)add_archive_name, nullptr,
        &w.rsh_command, &opt_multi_volume, &opt_multi_volume, (option_callback)parse_number_kbytes,
        &opt_tape_size, (option_callback)parse_number_kbytes, &opt_tape_size, &opt_new_volume_script,
        &opt_new_volume_script, &opt_new_volume_script, &w.volno_file, (option_callback)parse_blocking_factor,
        &opt_block_size, (option_callback)parse_blocking_factor, &opt_block_size,
        (option_callback)parse_number_llong, &w.record_size, &opt_ignore_zeros, &opt_ignore_zeros,
        &opt_read_full_records, &opt_read_full_records, &opt_label, &opt_label,
        // format and compression
        &w.old_tar, &w.old_tar, &w.old_tar, &w.posix, &opt_bzip2, &opt_bzip2, &opt_gzip, &opt_gzip,
        &opt_compress, &opt_compress, &opt_compress, &opt_compress_program,
        // selection
        &opt_files_from, &opt_files_from, &w.null, (option_callback)add_pattern_option, nullptr,
        &w.exclude_from, &w.exclude_from, &w.anchored, &w.no_anchored, &w.ignore_case, &w.no_ignore_case,
        &w.wildcards, &w.no_wildcards, &w.wildcards_match_slash, &w.no_wildcards_match_slash,
        &opt_absolute_names, &opt_absolute_names, &opt_dereference, &opt_dereference, &opt_no_recursion,
        &opt_one_file_system, &opt_one_file_system, &w.starting_file, &w.starting_file, &w.newer, &w.newer,
        &w.newer, &w.newer_mtime, &w.backup, &w.suffix,
        // messages
        &opt_verbose, &opt_verbose, &w.checkpoint, &w.totals, &opt_block_number, &opt_block_number,
        &opt_interactive, &opt_interactive, &opt_interactive,
        // the device digit
        &w.device);
    if (r < 0) {
        error_code(-1, "Bad Option: %s.\n", *ac > 0 && **av ? **av : "");
        print_usage(-1);
    }
    if (w.device && (w.device < '0' || w.device > '7')) {
        error_code(-1, "Bad Option: -%c.\n", w.device);
        print_usage(-1);
    }
}

// Operations, modifiers and attribute options of GNU tar that this command
// line does not have.
static void refuse_operation_options(const welmot_flags &w)
{
    const refusal_row first[] = {
        {w.catenate != 0, "The --concatenate option is not yet implemented."},
        {w.delete_ != 0, "The --delete option is not yet implemented."},
        {w.verify != 0, "The --verify option is not implemented.",
         "Use the rewind and -diff from vesk instead."},
        {w.remove_files != 0, "The --remove-files option is not yet implemented."},
        {w.incremental != 0, "The --incremental option is not implemented.", incremental_hint},
        {w.listed_incremental != nullptr, "The --listed-incremental option is not implemented.",
         incremental_hint},
        {w.ignore_failed_read != 0, "The --ignore-failed-read option is not yet implemented."},
        {w.owner != nullptr, "The --owner option is not yet implemented."},
        {w.group != nullptr, "The --group option is not yet implemented."},
        {w.mode != nullptr, "The --mode option is not yet implemented."},
    };
    refuse_given(first);
}

static void apply_owner_options(const welmot_flags &w)
{
    if (w.same_owner)
        opt_no_same_owner = 0;
    if (w.no_same_permissions)
        opt_same_permissions = 0;
}

// The remote shell is named for remote archives, which are refused later: the
// entry is put into the environment all the same.
static void export_rsh_command(const char *command)
{
    size_t len = strlen(command) + 5;
    char *entry = (char *)alloc_or_exit(len, "putenv");
    strcpy(entry, "RSH=");
    strcat(entry, command);
    putenv(entry);  // the environment keeps the entry for the rest of the run
}

static void warn_posix_outdated()
{
    error_code(-1, "The --posix option is outdated - ignored.\n");
    error_code(-1, "Vesk is posix by default.\n");
    error_code(-1, "If you like to create other archive types, use -Htype from vesk instead.\n");
}

// Selection, backup and progress options of GNU tar that this command line
// does not have.
static void refuse_selection_options(const welmot_flags &w)
{
    const refusal_row second[] = {
        {w.null != 0, "The --null option is not yet implemented."},
        {w.exclude_from != nullptr, "The --exclude-from option is not yet implemented."},
        {w.anchored != 0, "The --anchored option is not yet implemented."},
        {w.no_anchored != 0, "The --no-anchored option is not yet implemented."},
        {w.ignore_case != 0, "The --ignore-case option is not yet implemented."},
        {w.no_ignore_case != 0, "The --no-ignore-case option is not yet implemented."},
        {w.wildcards != 0, "The --wildcards option is not yet implemented."},
        {w.no_wildcards != 0, "The --no-wildcards option is not yet implemented."},
        {w.wildcards_match_slash != 0, "The --wildcards-match-slash option is not yet implemented."},
        {w.no_wildcards_match_slash != 0, "The --no-wildcards-match-slash option is not yet implemented."},
        {w.starting_file != nullptr, "The --starting-file option is not yet implemented."},
        {w.newer != nullptr, "The --newer option is not implemented.",
         "Use the -newer option from vesk with -ctime instead."},
        {w.newer_mtime != nullptr, "The --newer-mtime option is not implemented.",
         "Use the -newer option from vesk without -ctime instead."},
        {w.backup != nullptr, "The --backup option is not yet implemented."},
        {w.suffix != nullptr, "The --suffix option is not yet implemented."},
        {w.checkpoint != 0, "The --checkpoint option is not yet implemented."},
    };
    refuse_given(second);
}

void welmot_parse(int argc, char **argv)
{
    hdrtype = HT_USTAR;
    opt_return_to_initial_dir = 1;
    opt_no_dirslash = 0;
    welmot_flags w{};

    int ac = argc - 1;
    char **av = argv + 1;
    int file_count = count_file_args(ac, av, welmot_option_table);
    parse_welmot_options(&ac, &av, w);
    handle_help_version("welmot", w.help, w.xhelp, w.version);

    refuse_operation_options(w);
    apply_owner_options(w);
    if (w.same_order)
        refuse_with_usage("The --same-order option is completely useless.",
                          "It is not needed as vesk uses hash tables.");
    if (w.rsh_command)
        export_rsh_command(w.rsh_command);
    if (w.volno_file)
        refuse_with_usage("The --volno-file option is not yet implemented.");
    if (w.posix)
        warn_posix_outdated();
    refuse_selection_options(w);
    // "--use-compress-program=" names no program: the command would begin
    // with the "-d" meant for the program.
    if (opt_compress_program && opt_compress_program[strspn(opt_compress_program, " \t")] == '\0')
        refuse_with_usage("The --use-compress-program option needs a program name.");

    if (w.totals)
        opt_time = 1;
    // Exclude patterns reject what they match. (A name list file selects the
    // names it holds: the name list reader does not invert it for this flag.)
    opt_patterns_exclude = 1;

    check_common_options(w.old_tar, 0, 1, w.device ? w.device : -1, w.no_fifo, w.record_size);
    refuse_empty_create(file_count, 1);
    if ((opt_create || opt_extract) && opt_verbose == 1)
        opt_verbose_names_only = 1;
    if (opt_create && archive_is_dev_null(opt_archive_names[0]))
        opt_nullout = 1;
}

void welmot_usage_trailer() { print_interface_trailer("vesk", "GNU tar"); }

void welmot_usage(int status) { print_short_usage("--help", "--xhelp", "-H help", status); }

// The GNU tar help page: a title and the section texts. Each option word is
// shown in a form this command line takes; a word it refuses says so.
static const char *const gnu_help_texts[] = {
    "\nGNU tar help:\n",

    "\nMain operation mode:\n"
    "  -t, --list              show the members of the archive\n"
    "  -x, --extract, --get    restore members from the archive to disk\n"
    "  -c, --create            write a new archive of the named files\n"
    "  -d, --diff, --compare   report where members and files on disk disagree\n"
    "  -r, --append            add the named files behind the last member\n"
    "  -u, --update            add the named files that are newer than their copy\n"
    "                          in the archive\n"
    "  -A, --catenate, --concatenate\n"
    "                          joining archives (refused)\n"
    "      --delete            taking members out of an archive (refused)\n",

    "\nOperation modifiers:\n"
    "  -W, --verify            reading back a written archive (refused);\n"
    "                          run -d on it instead\n"
    "      --remove-files      deleting files once archived (refused)\n"
    "  -k, --keep-old-files    never replace a file that is already there\n"
    "  -U, --unlink-first      remove an existing file before restoring a member\n"
    "                          in its place\n"
    "      --recursive-unlink  where -U (or a yes to -w's question) removes what is\n"
    "                          in the way of a member, a directory goes with all\n"
    "                          it holds; alone it removes nothing\n"
    "  -S, --sparse            accepted; files with holes are still stored whole\n"
    "  -O, --to-stdout         write member data to standard output, make no files\n"
    "  -G, --incremental       old-style incremental archives (refused)\n"
    "  -g, --listed-incremental=FILE\n"
    "                          incremental archives kept in a state file (refused)\n"
    "      --ignore-failed-read\n"
    "                          unreadable files without a failure status (refused)\n",

    "\nHandling of file attributes:\n"
    "      --owner=NAME        another owner for stored files (refused)\n"
    "      --group=NAME        another group for stored files (refused)\n"
    "      --mode=CHANGES      other permissions for stored files (refused)\n"
    "      --atime-preserve    put back the access time of each file read\n"
    "  -m, --modification-time\n"
    "                          restored files keep the time of the restore\n"
    "      --same-owner        when run by root, give restored files the stored\n"
    "                          owner and group (the default)\n"
    "      --no-same-owner     never give restored files the stored owner and group\n"
    "      --numeric-owner     go by user and group numbers, not by names\n"
    "  -p, --same-permissions  give restored directories their stored permissions\n"
    "                          too (files always get theirs)\n"
    "      --preserve-permissions\n"
    "                          the same as -p\n"
    "      --no-same-permissions\n"
    "                          undo -p: restored directories keep the permissions\n"
    "                          they were made with\n"
    "  -s, --same-order        names in archive order (refused): not needed,\n"
    "                          names are found by hashing\n"
    "      --preserve-order    the same as -s (refused)\n"
    "      --preserve          the same as -s (refused)\n",

    "\nDevice selection and switching:\n"
    "  -f, --file=ARCHIVE      the archive file or device; - is standard input or\n"
    "                          output; give it again for each further volume\n"
    "      --force-local       a colon in the archive name does not make it remote\n"
    "      --rsh-command=COMMAND\n"
    "                          put COMMAND into the environment as RSH (remote\n"
    "                          archives are not supported)\n"
    "  -[0-7]                  drive number: without -f, the archive entry of that\n"
    "                          number in /etc/default/vesk names the archive\n"
    "  -M, --multi-volume      the archive spans volumes; writing one needs\n"
    "                          H=xvesk, H=xustar or H=exustar\n"
    "  -L, --tape-length=NUM   volumes of NUM kilobytes (or a number with a\n"
    "                          scale letter)\n"
    "  -F, --info-script=FILE  FILE is run whenever a new volume is needed, with\n"
    "                          the new volume's number and the archive's name as\n"
    "                          its arguments; it also finds them in TAR_VOLUME and\n"
    "                          TAR_ARCHIVE, the operation's option (-c, -x, ...) in\n"
    "                          TAR_SUBCOMMAND, the record's blocks in\n"
    "                          TAR_BLOCKING_FACTOR and the H= name in TAR_FORMAT;\n"
    "                          a script that fails ends the run\n"
    "      --new-volume-script=FILE\n"
    "                          the same as -F\n"
    "      --volno-file=FILE   keeping the volume number in a file (refused)\n",

    "\nDevice blocking:\n"
    "  -b, --blocking-factor=BLOCKS\n"
    "                          each record holds BLOCKS blocks of 512 bytes\n"
    "      --record-size=SIZE  record length in bytes; it must divide by 512\n"
    "  -i, --ignore-zeros      read on past end-of-archive blocks and over damaged\n"
    "                          headers\n"
    "  -B, --read-full-records\n"
    "                          fill every record, however many reads it takes\n"
    "                          (always done for pipes, FIFOs and sockets)\n",

    "\nArchive format selection:\n"
    "  -V, --label=NAME        volume label NAME: written at the start of a new\n"
    "                          archive, and required of the archive when restoring\n"
    "  -o, --old-archive, --portability\n"
    "                          write the old tar format without the ustar fields\n"
    "      --posix             accepted with a notice; ustar is written anyway\n"
    "  -j, --bzip2             read the archive through \"bzip2 -d\"; no compressed\n"
    "                          writing: pipe the output through bzip2 instead\n"
    "  -z, --gzip, --ungzip    read the archive through \"gzip -d\"; no compressed\n"
    "                          writing: pipe the output through gzip instead\n"
    "  -Z, --compress, --uncompress\n"
    "                          read the archive through \"compress -d\"; no\n"
    "                          compressed writing\n"
    "      --use-compress-program=PROG\n"
    "                          read the archive through \"PROG -d\"; no compressed\n"
    "                          writing\n",

    "\nLocal file selection:\n"
    "  -C DIR                  work in directory DIR (a relative DIR is taken from\n"
    "                          the starting directory): when creating, for the\n"
    "                          next name only, the names after it come from the\n"
    "                          starting directory; when restoring or comparing,\n"
    "                          for the members of the names that follow, up to\n"
    "                          the next -C\n"
    "  -T, --files-from=NAME   take the names from file NAME, one per line;\n"
    "                          - is standard input\n"
    "      --null              names ended by NUL bytes in the -T file (refused)\n"
    "      --exclude=PATTERN   leave out names that PATTERN matches\n"
    "  -X, --exclude-from=FILE\n"
    "                          patterns to leave out, read from FILE (refused)\n",

    "      --anchored          patterns tied to the start of names (refused)\n"
    "      --no-anchored       patterns also after any / (refused)\n"
    "      --ignore-case       patterns regardless of case (refused)\n"
    "      --no-ignore-case    patterns with case (refused)\n"
    "      --wildcards         patterns with wildcards (refused)\n"
    "      --no-wildcards      patterns as plain text (refused)\n"
    "      --wildcards-match-slash\n"
    "                          wildcards that also match / (refused)\n"
    "      --no-wildcards-match-slash\n"
    "                          wildcards that stop at / (refused)\n",

    "  -P, --absolute-names    keep a leading / in names\n"
    "  -h, --dereference       store the files that symbolic links lead to, not\n"
    "                          the links\n"
    "      --no-recursion      store named directories without their contents\n"
    "  -l, --one-file-system   do not leave the file system of each named file\n"
    "  -K, --starting-file=NAME\n"
    "                          starting at member NAME (refused)\n"
    "  -N, --newer=DATE        only files changed after DATE (refused)\n"
    "      --after-date=DATE   the same as -N (refused)\n"
    "      --newer-mtime=DATE  only files whose data changed after DATE (refused)\n"
    "      --backup=CONTROL    keeping a copy of replaced files (refused)\n"
    "      --suffix=SUFFIX     the ending of such copies (refused)\n",

    "\nInformative output:\n"
    "  -v, --verbose           name each member handled; twice for long lines\n"
    "      --checkpoint        progress marks while reading (refused)\n"
    "      --totals            add the elapsed time and rate to the closing\n"
    "                          statistics\n"
    "  -R, --block-number      put each member's block number in the archive in\n"
    "                          front of its line\n"
    "  -w, --interactive       ask before each member\n"
    "      --confirmation      the same as -w\n",
};

void welmot_help(int status)
{
    print_usage_line();
    static const char *const lines[] = {
        "Cmd:\n",
        "\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n",
        "\t-x/-t\t\textract/list named files from tape\n",
        "\t--copy\t\t(*) copy named files to destination directory\n",
        "\t--diff\t\tdiff archive against file system (see -xhelp)\n",
        "Options:\n",
        "\t--help\t\t(*) print this help\n",
        "\t--xhelp\t\tprint extended help\n",
        "\t--version\tprint version information and exit\n",
        "\tH=header\tgenerate 'header' type archive (see H=help)\n",
        "\t-z\t\tpipe input/output through gzip, does not work on tapes\n",
        "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n",
        "\nAll options marked with (*) are not defined by GNU tar.\n",
    };
    for (const char *line : lines)
        print_stderr("%s", line);
    for (const char *text : gnu_help_texts)
        print_stderr("%s", text);
    print_usage_trailer();
    exit_with_handlers(status);
}

void welmot_xhelp(int status) { print_extended_help("--", "GNU tar", status); }
