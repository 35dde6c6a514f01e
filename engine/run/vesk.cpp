// Entry point and main flow of the archivers, and the services of the entry
// module: file-argument counting, "-C dir" among file arguments, the name list
// file, the newer file, and the signal handlers.
#include "engine/run/vesk.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/fs/chdir.h"
#include "engine/fs/names.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/hole.h"
#include "engine/io/medium.h"
#include "engine/io/volchange.h"
#include "engine/io/volhdr.h"
#include "engine/io/volinfo.h"
#include "engine/io/writehdr.h"
#include "engine/io/xheader.h"
#include "engine/ops/append.h"
#include "engine/ops/create.h"
#include "engine/ops/diff.h"
#include "engine/ops/dumpdate.h"
#include "engine/ops/extract.h"
#include "engine/ops/lhash.h"
#include "engine/ops/list.h"
#include "engine/ops/match.h"
#include "engine/ops/namelist.h"
#include "engine/ops/subst.h"
#include "engine/run/defaults.h"
#include "engine/run/optvalues.h"
#include "engine/state/checkerr.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/getargs.h"
#include "support/stream.h"

void stat_newer_file()
{
    file_info info{};
    // The file's own time counts, whatever links lead to it.
    bool ok = stat_to_info_as(opt_newer_file, &info, {true, opt_follow_symlinks != 0}, false);
    if (!ok)
        fatal_errno("Cannot stat '%s'.\n", shown(opt_newer_file));
    newer_time.sec = info.f_mtime;
    newer_time.usec = info.f_mtime_nsec / 1000;
}

// ---- Signals ---------------------------------------------------------------
// The handlers print the statistics lines of print_statistics with write(2)
// only: no locks, no memory, no stdio.

// One diagnostic line, "program: text\n"; the last byte is kept for the newline.
struct safe_line {
    char data[512];
    size_t len;
};

static void safe_add(safe_line *t, const char *s)
{
    while (*s && t->len < sizeof t->data - 1)
        t->data[t->len++] = *s++;
}

static void safe_add_number(safe_line *t, int64_t v, int min_digits = 1)
{
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n < min_digits)
        digits[n++] = '0';
    if (v < 0)
        digits[n++] = '-';
    while (n > 0 && t->len < sizeof t->data - 1)
        t->data[t->len++] = digits[--n];
}

static void safe_begin(safe_line *t)
{
    t->len = 0;
    safe_add(t, current_program_name());
    safe_add(t, ": ");
}

static void safe_write(safe_line *t)
{
    t->data[t->len++] = '\n';
    (void)write_fully(2, t->data, t->len);
}

// One size line: "[Total ]B blocks + P bytes (total of N bytes = K.HHk).";
// returns the kilobytes.
static int64_t safe_size_line(const char *lead, int64_t blocks, int64_t parts, int64_t blocksize)
{
    int64_t bytes = blocks * blocksize + parts;
    int64_t kbytes = bytes / 1024;
    int64_t hundredths = (bytes % 1024) * 1024 / 10485;
    safe_line t;
    safe_begin(&t);
    safe_add(&t, lead);
    safe_add_number(&t, blocks);
    safe_add(&t, " blocks + ");
    safe_add_number(&t, parts);
    safe_add(&t, " bytes (total of ");
    safe_add_number(&t, bytes);
    safe_add(&t, " bytes = ");
    safe_add_number(&t, kbytes);
    safe_add(&t, ".");
    safe_add_number(&t, hundredths, 2);
    safe_add(&t, "k).");
    safe_write(&t);
    return kbytes;
}

// print_statistics for a signal handler: the same lines with the same numbers.
static void print_statistics_from_signal()
{
    safe_line t;
    if (!buffer_guard_intact()) {
        safe_begin(&t);
        safe_add(&t, "The buffer has been overwritten, please contact the author.");
        safe_write(&t);
    }
    if (opt_no_statistics || own_pid == 0)
        return;
    struct timespec now;
    if (opt_time && clock_gettime(CLOCK_REALTIME, &now) != 0)
        return;
    const struct archive_stats &s = archive_stats;
    // The rate is that of the current volume, as in print_statistics.
    int64_t kbytes = safe_size_line("", s.blocks, s.parts, s.blocksize);
    if (s.total_blocks + s.total_parts != 0)
        safe_size_line("Total ", s.blocks + s.total_blocks, s.parts + s.total_parts, s.blocksize);
    if (!opt_time)
        return;
    int64_t sec, usec;
    int64_t ms = split_elapsed_time(now.tv_sec, now.tv_nsec / 1000, &sec, &usec);
    safe_begin(&t);
    safe_add(&t, "Total time ");
    safe_add_number(&t, sec);
    safe_add(&t, ".");
    safe_add_number(&t, usec / 1000, 3);
    safe_add(&t, "sec (");
    safe_add_number(&t, kbytes * 1000 / ms);
    safe_add(&t, " kBytes/sec)");
    safe_write(&t);
}

static void install_handler(int sig, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;  // a statistics request does not fail a read
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void reraise_signal(int sig)
{
    install_handler(sig, SIG_DFL);
    kill(getpid(), sig);
}

static void on_hangup_or_interrupt(int sig)
{
    int saved_errno = errno;
    print_statistics_from_signal();
    interrupt_count = interrupt_count + 1;
    if (!opt_create)
        reraise_signal(sig);  // delivered when the handler returns
    errno = saved_errno;
}

void on_sighup(int sig) { on_hangup_or_interrupt(sig); }
void on_sigint(int sig) { on_hangup_or_interrupt(sig); }

void on_sigquit(int)
{
    int saved_errno = errno;
    print_statistics_from_signal();
    errno = saved_errno;
}

// Installs handler unless the signal was ignored when the program was called.
static void arm_signal(int sig, void (*handler)(int))
{
    struct sigaction ignore, previous;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(sig, &ignore, &previous) != 0)
        return;
    if (previous.sa_handler != SIG_IGN)
        install_handler(sig, handler);
}

// ---- Common option checks ----------------------------------------------------

void refuse_with_usage(const char *line1, const char *line2)
{
    error_code(-1, "%s\n", line1);
    if (line2)
        error_code(-1, "%s\n", line2);
    print_usage(-1);
}

void refuse_given(const refusal_row *rows, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (rows[i].given)
            refuse_with_usage(rows[i].line1, rows[i].line2);
}

// The archive name when none was given: TAPE, the defaults-file entry of the
// device digit, else standard input or output.
static void choose_archive_name(int use_tape, int device_char, bool cli_block_size, bool cli_tape_size)
{
    if (use_tape) {
        const char *tape = getenv("TAPE");
        if (tape)
            opt_archive_names[0] = tape;
    }
    if (!opt_archive_names[0] && (use_tape || device_char > 0)) {
        char digit = (device_char >= '0' && device_char <= '9') ? (char)device_char : '0';
        opt_archive_key[ARCHIVE_KEY_DIGIT] = digit;
        int64_t block_size = opt_block_size;
        int blocks = opt_blocks;
        uint64_t tape_size = opt_tape_size;
        bool found = read_archive_entry(opt_archive_key, archive_entry_file);
        // Values given on the command line win over the entry's.
        if (cli_block_size) {
            opt_block_size = block_size;
            opt_blocks = blocks;
        }
        if (!found || cli_tape_size)
            opt_tape_size = tape_size;
        if (!found) {
            error_code(-1, "Archive entry %c not found in %s. Using stdin/stdout as archive.\n", digit,
                       defaults_file_name(archive_entry_file));
            opt_archive_names[0] = nullptr;
        }
    }
    if (!opt_archive_names[0])
        opt_archive_names[0] = "-";
    opt_archive_count++;
}

// Exactly one command: create with list or diff is copy mode.
static void check_command_count()
{
    if (opt_print_archive_type)
        opt_list = 1;
    int commands =
        opt_extract + opt_create + opt_update + opt_append + opt_list + opt_copy + opt_no_extract + opt_diff;
    if (commands > 1) {
        bool pair = commands == 2 && (opt_list || opt_diff);
        if (pair && opt_copy) {
            // copy with list or diff stays so
        } else if (pair && opt_create) {
            opt_copy = 1;
            opt_create = 0;
        } else {
            refuse_with_usage("Too many commands, only one of -x -c -u -r -t -copy -n or -diff "
                              "is allowed.");
        }
    }
    if (commands == 0)
        refuse_with_usage("Missing command, must specify -x -c -u -r -t -copy -n or -diff.");
}

// Update and append write too: they are creations from here on.
static void check_create_command()
{
    if (opt_update || opt_append)
        opt_create = 1;
    if (opt_nullout && !opt_create)
        refuse_with_usage("-nullout only makes sense in create mode.");
}

static void settle_directory_options()
{
    opt_no_dirs_extract = opt_no_dirs;
    if (opt_overwrite_dirs)
        opt_overwrite_top_dir = 0;
    if (opt_overwrite_top_dir)
        opt_overwrite_dirs = 1;
}

// Copy mode needs the FIFO process, which this system does not have: its
// settings are made, then it is refused.
[[noreturn]] static void refuse_copy_mode()
{
    opt_forced_header_type = hdrtype = HT_EXUSTAR;
    opt_dump_mode = 1;
    opt_no_pad_record = 1;
    opt_no_dirs = 0;
    opt_multi_volume = 0;
    if (!opt_list && !opt_diff)
        opt_extract = 1;
    refuse_with_usage("Need fifo for -copy mode.");
}

static void check_dump_mode()
{
    if (opt_dump_level >= 0) {
        if (opt_dump_level > 99)
            fatal_code(-1, "Illegal dump level, use 0..99\n");
        opt_dump_mode = 1;
        if (!opt_one_file_system)
            fatal_code(-1, "A dump needs the -M option.\n");
    }
    if (opt_dump_mode) {
        opt_forced_header_type = HT_EXUSTAR;
        if (opt_lowmem)
            fatal_code(-1, "Dump mode does not work with -lowmem.\n");
    }
}

// The header type to write when creating; returns the old-tar flag, which an
// old tar type asked for by name sets too.
static int choose_header_type(int old_tar)
{
    if (old_tar)
        opt_forced_header_type = HT_TAR;
    if (absolute_header_type(opt_forced_header_type) == HT_TAR)
        old_tar = 1;
    if (opt_create) {
        // Added members follow the archive's own type; the one asked for
        // must fit it.
        if (opt_update || opt_append)
            requested_header_type = opt_forced_header_type;
        if (opt_forced_header_type != 0)
            hdrtype = opt_forced_header_type;
        opt_forced_header_type = hdrtype;
    }
    if (opt_no_dirslash && opt_forced_header_type == HT_TAR)
        refuse_with_usage("-no-dirslash cannot be used with the old tar format");
    return old_tar;
}

static void check_diff_options()
{
    if (opt_diff) {
        // No restore can set a change time: compared, it would tell every
        // restored file from its member. A dump compares it on purpose.
        uint32_t unsettable = opt_dump_mode ? 0 : (uint32_t)DIFF_CTIME;
        if (opt_diffopts == 0)
            opt_diffopts = (int)(DIFF_ALL & ~(uint32_t)DIFF_ATIME & ~unsettable);
    } else if (opt_diffopts) {
        refuse_with_usage("diffopts= only makes sense with -diff");
    }
}

static void read_fifo_size_env()
{
    const char *fifo_env = getenv("VESK_FIFOSIZE");
    if (opt_fifo_size == 0 && fifo_env && parse_number_long(fifo_env, &opt_fifo_size) != 1)
        fatal_code(-1, "Bad fifo size environment '%s'.\n", fifo_env);
}

// The record size in blocks and bytes; true when the command line gave one,
// which then wins over a defaults-file entry's.
static bool check_block_size(int64_t record_size)
{
    if (record_size != 0 && opt_block_size != 0)
        refuse_with_usage("Only one of blocks= b= bs=.");
    if (record_size != 0) {
        opt_block_size = record_size;
        if (record_size < INT32_MIN || record_size > INT32_MAX)
            refuse_with_usage("Blocksize used with blocks= or b= too large.");
    }
    if (opt_block_size % TAR_BLOCK_SIZE != 0) {
        error_code(-1, "Invalid block size %lld.\n", (long long)opt_block_size);
        print_usage(-1);
    }
    bool given = opt_block_size != 0;
    if (opt_block_size != 0)
        opt_blocks = (int)(opt_block_size / TAR_BLOCK_SIZE);
    if (opt_blocks <= 0) {
        error_code(-1, "Invalid block size %d blocks.\n", opt_blocks);
        print_usage(-1);
    }
    opt_block_size = (int64_t)opt_blocks * TAR_BLOCK_SIZE;
    if (opt_debug)
        error_code(-1, "Block size %d blocks (%lld bytes).\n", opt_blocks, (long long)opt_block_size);
    return given;
}

// The tape size from bytes to blocks; true when the command line gave one.
static bool check_tape_size()
{
    if (opt_tape_size != 0) {
        if (opt_tape_size % TAR_BLOCK_SIZE != 0) {
            error_code(-1, "Invalid tape size %llu.\n", (unsigned long long)opt_tape_size);
            print_usage(-1);
        }
        opt_tape_size /= TAR_BLOCK_SIZE;
    }
    return opt_tape_size != 0;
}

// Volumes end on a record boundary; less than one record is no limit.
static void round_tape_size()
{
    opt_tape_size -= opt_tape_size % (uint64_t)opt_blocks;
    if (opt_tape_size == 1 || opt_tape_size == 2)
        refuse_with_usage("Tape size must be at least 3 blocks.");
}

// The terminal the run opened, kept apart from the option that names it
// (which reset_options puts back): the reset closes it.
static FILE *opened_terminal = nullptr;

// Questions and volume prompts are answered from the terminal, also when
// standard input carries the archive; it is opened before anything is read.
static void open_terminal()
{
    if (opt_interactive || opt_ask_remove ||
        ((opt_multi_volume || opt_tape_size) && !opt_new_volume_script)) {
        opt_tty_file = opened_terminal = open_file_stream("/dev/tty", "r");
        if (!opt_tty_file)
            fatal_errno("Cannot open '/dev/tty'.\n");
    }
}

void forget_terminal()
{
    if (opened_terminal == nullptr)
        return;
    if (opt_tty_file == opened_terminal)
        opt_tty_file = nullptr;
    (void)close_file_stream(opened_terminal);
    opened_terminal = nullptr;
}

// -n is an extraction that only shows each member: it comes after the
// terminal is opened, since its interactive step asks nothing.
static void settle_no_extract()
{
    if (opt_no_extract) {
        opt_extract = 1;
        opt_interactive = 1;
        if (!opt_verbose && !opt_verbose_names_only)
            opt_verbose = 1;
    }
}

static void check_file_options()
{
    if (opt_to_stdout)
        opt_force_holes = 0;
    if (opt_keep_old_files && opt_refresh_old_files)
        refuse_with_usage("Cannot use -keep-old-files and -refresh-old-files together.");
    if (opt_copylinks + opt_hardlinks + opt_symlinks > 1)
        refuse_with_usage("Only one of -copylinks -hardlinks -symlinks.");
    if (opt_acl)
        opt_same_permissions = 1;
}

void check_common_options(int old_tar, int keep_recursion, int use_tape, int device_char, int no_fifo,
                          int64_t record_size)
{
    check_command_count();
    check_create_command();
    (void)no_fifo;
    opt_use_fifo = 0;  // there is no FIFO process, whatever the no-FIFO flag says
    if (toggle_link_report_as_tar)
        opt_no_missing_links ^= opt_invoked_as_tar;
    settle_directory_options();
    if (opt_copy)
        refuse_copy_mode();
    check_dump_mode();
    old_tar = choose_header_type(old_tar);
    check_diff_options();
    read_fifo_size_env();
    bool cli_block_size = check_block_size(record_size);
    bool cli_tape_size = check_tape_size();
    if (opt_files_from && !keep_recursion)
        opt_no_recursion = 1;
    if (old_tar)
        opt_old_tar = 1;
    if (opt_archive_count == 0)
        choose_archive_name(use_tape, device_char, cli_block_size, cli_tape_size);
    round_tape_size();
    open_terminal();
    settle_no_extract();
    check_file_options();
    read_fifo_size_defaults(&opt_fifo_size, nullptr);
    if (opt_dump_level >= 0)
        read_dump_dates(opt_dumpdates_path);
}

int refuse_empty_create(int file_count, int needed)
{
    if (!opt_create && !opt_copy)
        return needed;
    if (opt_copy && !opt_list)
        needed++;
    if (opt_files_from)
        needed--;
    if (file_count < needed)
        refuse_with_usage("Will not create an empty archive.");
    return needed;
}

// ---- Main flow -------------------------------------------------------------

bool load_name_selection(int argc, char **argv)
{
    bool list_file_read = false;
    if (opt_files_from) {
        open_list_file();
        build_name_list(list_file_stream, 1000);
        current_dir_arg = opt_directory;
        if (opt_directory)
            dochdir(opt_directory, true);
        list_file_read = true;
    } else {
        while (next_name_arg(&argc, &argv) == OPTION_FILE) {
            add_name_arg(*argv);
            argc--;
            argv++;
        }
    }
    // The exclude patterns are finished before the operation, also when a name
    // list file selects the names: the patterns still reject what they match.
    close_pattern_list();
    return list_file_read;
}

// Anything but a missing or empty file may hold members (looked at before
// any "-C" directory is entered).
static bool archive_may_hold_members()
{
    struct stat st;
    const char *name = opt_archive_names[0];
    if (name == nullptr || stat(name, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_size > 0;
}

// Listing, extraction and comparison: the names to select, then the operation.
static void run_read_mode(int argc, char **argv)
{
    bool list_file_read = load_name_selection(argc, argv);
    if (opt_list) {
        list_archive();
        return;
    }
    if (!list_file_read) {
        current_dir_arg = opt_directory;
        if (opt_directory)
            dochdir(opt_directory, true);
    }
    if (opt_extract)
        extract_archive(opt_label);
    else
        diff_archive();
}

// Messages redirected to a file are on the disk when the run ends, unless
// --no-fsync asks for speed instead. A terminal needs neither; a pipe or the
// null device refuses the commit, which is harmless. Text flushed on this host
// has reached its file or pipe, so no pause follows. Standard output is
// flushed first and its failure said (and made the status when the run had
// none), so that the message is committed with the others.
static int settle_message_streams(int status)
{
    status = finish_standard_output(status);
    if (isatty(2))
        return status;
    if (verbose_stream && verbose_stream != stdout)
        fflush(verbose_stream);
    fflush(stderr);
    if (opt_no_fsync)
        return status;
    if (verbose_stream && fileno(verbose_stream) != 2)
        fsync(fileno(verbose_stream));
    fsync(2);
    return status;
}

static void arm_signals()
{
    arm_signal(SIGHUP, on_sighup);
    arm_signal(SIGINT, on_sigint);
    arm_signal(SIGQUIT, on_sigquit);
}

// Drop set-id privileges for good: group first, while the user id still may.
static void drop_set_id()
{
    if (getegid() != getgid() && setresgid(getgid(), getgid(), getgid()) != 0)
        fatal_errno("Panic cannot set back effective gid.\n");
    if (geteuid() != getuid() && setresuid(getuid(), getuid(), getuid()) != 0)
        fatal_errno("Panic cannot set back effective uid.\n");
}

// A new archive's layout is known before it is opened; members added to an
// archive that may hold some take its own, which the appending side checks
// once it has read it.
static void check_new_layout()
{
    if (opt_create && (!(opt_update || opt_append) || !archive_may_hold_members()))
        refuse_layout_without_room(opt_label, opt_forced_header_type);
}

// Every refusal that does not need the archive comes before it is opened: a
// refused creation neither makes nor touches an archive file.
static void check_before_open()
{
    if (opt_newer_file)
        stat_newer_file();
    if (opt_update || opt_append)
        refuse_append_options();
    build_version_string();
    setprops(opt_forced_header_type);
    check_new_layout();
}

static void stamp_run_time()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    run_timestamp.sec = now.tv_sec;
    run_timestamp.usec = now.tv_usec;
    recent_window_end = run_timestamp.sec + 60;
    recent_window_begin = run_timestamp.sec - 15552000;
}

// The per-run state, once the archive is open.
static void prepare_run()
{
    own_uid = (int64_t)geteuid();
    init_minor_bits(opt_debug);
    init_global_info_buffers();
    defer_nobody_ids();
    if (opt_directory && !opt_list)
        initial_dir = save_initial_dir();
    if (opt_error_control_file)
        read_error_control_file(opt_error_control_file);
    stamp_run_time();
    init_volume_info();
}

// The one operation the common checks admitted.
static void run_operation(int argc, char **argv)
{
    if (opt_list || opt_extract || opt_diff)
        run_read_mode(argc, argv);
    close_pattern_list();
    if (opt_update || opt_append) {
        scan_to_archive_end();
        rewind_to_eof_block();
        backspace_archive();
    }
    if (opt_create)
        run_create_mode(argc, argv);
}

static void close_run()
{
    if (!opt_no_missing_links)
        report_missing_links();
    close_archive();
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
}

// The closing reports, and the exit code they decide.
static void report_run()
{
    if (!opt_no_statistics)
        report_unmatched();
    // Said or not, a name that selected nothing fails the run.
    if (opt_count_unmatched)
        count_unmatched_names(unmatched_name_args());
    print_statistics();
    if (print_problem_summary()) {
        if (!opt_no_warnings && !opt_no_statistics)
            error_code(-1, "Processed all possible files, despite earlier errors.\n");
        vesk_exit_code = -2;
    } else if (members_differing != 0) {
        // As the peer tar: a comparison that found differences fails, below
        // the status of problems with single files.
        vesk_exit_code = 1;
    }
    // An interrupted creation ended its archive early: not a success, and
    // not a dump that later levels may build on.
    if (opt_create && interrupt_count != 0)
        vesk_exit_code = 2;
}

static void finish_dump_dates()
{
    if (opt_dump_level >= 0 && opt_write_dump_dates) {
        if (vesk_exit_code != 0)
            error_code(-1, "'%s' not written due to problems during backup.\n", shown(opt_dumpdates_path));
        else
            write_dump_dates(opt_dumpdates_path);
    }
}

int vesk_main(const command_line *cli, int argc, char **argv)
{
    open_standard_descriptors();
    watch_directory_changes();
    active_command_line = cli;
    install_volume_changer(&volume_changes);
    opt_option_table = cli->option_table;
    remember_arguments(argc, argv);
    cli->convert_compat_args(&argc, &argv);
    cli->parse_command_line(argc, argv);
    argc--;
    argv++;
    arm_signals();
    set_stream_conditions(nullptr, 0);
    init_archive_buffer(opt_blocks);
    refuse_remote_archive();
    drop_set_id();
    check_before_open();
    open_archive();
    prepare_run();
    run_operation(argc, argv);
    close_run();
    report_run();
    finish_dump_dates();
    vesk_exit_code = settle_message_streams(vesk_exit_code);
    exit_with_handlers(vesk_exit_code);
}
