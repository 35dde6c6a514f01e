// Volume changes.
#include "engine/io/volchange.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/format/props.h"
#include "engine/fs/beneath.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/medium.h"
#include "engine/io/syncq.h"
#include "engine/io/volhdr.h"
#include "engine/io/volinfo.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

extern char **environ;

bool volume_change_active = false;

void forget_volume_change() { volume_change_active = false; }

namespace {

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGHUP; }

// The operation as the GNU tar command line names it, for scripts that
// read TAR_SUBCOMMAND.
const char *operation_option()
{
    if (opt_create)
        return opt_update ? "-u" : opt_append ? "-r" : "-c";
    if (opt_extract)
        return "-x";
    if (opt_diff)
        return "-d";
    return "-t";
}

// The values a new-volume script finds in its environment.
const char *const script_variables[] = {"TAR_VOLUME", "TAR_ARCHIVE", "TAR_SUBCOMMAND", "TAR_BLOCKING_FACTOR",
                                        "TAR_FORMAT"};

bool is_script_variable(const char *entry)
{
    for (const char *name : script_variables) {
        size_t len = strlen(name);
        if (strncmp(entry, name, len) == 0 && entry[len] == '=')
            return true;
    }
    return false;
}

// The program's environment with the script's own values in place of any
// it had: only the script's process gets them.
std::vector<std::string> script_environment(int volno, const char *name)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        if (!is_script_variable(*e))
            env.emplace_back(*e);
    int64_t blocks = record_buf.bigsize > 0 ? record_buf.bigsize / 512 : opt_blocks;
    const std::string values[] = {std::to_string(volno), name, operation_option(), std::to_string(blocks),
                                  header_type_name(hdrtype)};
    for (size_t i = 0; i < std::size(script_variables); i++)
        env.push_back(std::string(script_variables[i]) + "=" + values[i]);
    return env;
}

std::vector<char *> pointers_to(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (std::string &t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What the program's interrupt and quit do, and its signal mask, while a
// script runs: as with system(), both are ignored here and the child is
// not reaped by anyone else.
struct held_signals {
    struct sigaction old_int, old_quit;
    sigset_t old_mask;
};

void hold_signals(held_signals &h)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &h.old_int);
    sigaction(SIGQUIT, &ignore, &h.old_quit);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &h.old_mask);
}

void release_signals(const held_signals &h)
{
    sigaction(SIGINT, &h.old_int, nullptr);
    sigaction(SIGQUIT, &h.old_quit, nullptr);
    sigprocmask(SIG_SETMASK, &h.old_mask, nullptr);
}

// Starts the interpreter with the program's own mask, interrupt and quit
// at their defaults unless the program was called with them ignored, and
// waits for it. Returns the wait status, or -1 when it could not start.
int spawn_and_wait(char *const argv[], char *const envp[], const held_signals &h)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t to_default;
    sigemptyset(&to_default);
    if (h.old_int.sa_handler != SIG_IGN)
        sigaddset(&to_default, SIGINT);
    if (h.old_quit.sa_handler != SIG_IGN)
        sigaddset(&to_default, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setsigmask(&attr, &h.old_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp) == 0)
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) {
                status = -1;
                break;
            }
    posix_spawnattr_destroy(&attr);
    return status;
}

// Runs the user's command through the command interpreter, as system()
// would, with the volume number and the archive name as its two arguments.
// They reach it as the interpreter's positional parameters, never as shell
// text, so that no archive name can run a command.
int run_through_shell(int volno, const char *name)
{
    std::vector<std::string> args = {
        "sh", "-c", std::string(opt_new_volume_script) + " \"$@\"", "sh", std::to_string(volno), name};
    std::vector<std::string> env = script_environment(volno, name);
    std::vector<char *> argv = pointers_to(args);
    std::vector<char *> envp = pointers_to(env);
    held_signals h;
    hold_signals(h);
    int status = spawn_and_wait(argv.data(), envp.data(), h);
    release_signals(h);
    return status;
}

// The user's command for the new volume. A script ended by an interrupt or
// hang-up (the interpreter, or the command it ran, as the interpreter
// reports it) counts as one, and ends the run with 2 before the next volume
// is opened: the program itself ignores both while the script runs, and the
// volume the script was to put away may still be there. Any other failure
// ends the run, since going on could write over that volume.
void run_new_volume_script(int volno, const char *name)
{
    int status = run_through_shell(volno, name);
    if (status != -1 &&
        ((WIFSIGNALED(status) && is_interrupt(WTERMSIG(status))) ||
         (WIFEXITED(status) && WEXITSTATUS(status) > 128 && is_interrupt(WEXITSTATUS(status) - 128)))) {
        interrupt_count = interrupt_count + 1;
        exit_with_handlers(2);
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fatal_code(-1, "New-volume script '%s' failed for volume %d.\n", opt_new_volume_script, volno);
}

// The prompt on the terminal; only the end of the line is waited for. The
// prompt's line ends with the answer's echo on the terminal; elsewhere (and
// at the end of the terminal's input, which stops the run with status 1) a
// newline ends it.
void ask_for_volume(int volno, const char *name)
{
    error_code(-1, "Mount volume #%d on '%s' and hit <RETURN>", volno, shown(name));
    char answer[2];
    if (opt_tty_file == nullptr || read_stream_line(opt_tty_file, answer, sizeof answer) < 0) {
        print_stderr("\n");
        exit_with_handlers(1);
    }
    if (!isatty(2))
        print_stderr("\n");
}

const char *archive_name_at(int index)
{
    const char *name = index >= 0 && index < MAX_ARCHIVE_NAMES ? opt_archive_names[index] : nullptr;
    return name != nullptr ? name : "-";
}

}  // namespace

void change_volume(int next)
{
    sync_all_now();  // what this volume gave is on the disk before the next one
    drop_kept_place();
    struct archive_stats &s = archive_stats;
    if (next) {
        int pid = own_pid;
        if (own_pid == 0)
            own_pid = 1;
        print_statistics();
        own_pid = pid;
        s.total_blocks += s.blocks;
        s.total_parts += s.parts;
    }
    s.blocks = 0;
    s.parts = 0;
    close_archive();
    int index = current_archive_index;
    if (next) {
        s.volno++;
        own_volinfo_ptr->vi_volno = s.volno;
        index = index + 1 >= opt_archive_count ? 0 : index + 1;
    }
    const char *name = archive_name_at(index);
    if (opt_new_volume_script != nullptr) {
        fflush(verbose_stream);
        if (!next) {
            error_code(-1, "Mounted volume on '%s' did not match archive\n", shown(name));
            fatal_code(-1, "Aborting.\n");
        }
        run_new_volume_script(s.volno, name);
    } else {
        ask_for_volume(s.volno, name);
    }
    current_archive_index = index;
    refuse_remote_archive();
    open_archive();
}

int64_t begin_new_volume(char *data, int64_t n)
{
    if (n <= 0)
        return n;
    if (volume_change_active)
        fatal_code(-1, "Panic: recursive media change requested!\n");
    if (!begin_side_record(data, n))
        fatal_code(-1, "Panic: trying to write more than bs (%d > %d)!\n", (int)n, (int)record_buf.bigsize);
    volume_change_active = true;
    int64_t taken;
    for (;;) {
        write_volume_headers(data, n, 0);
        taken = write_side_record();
        if (taken >= 0)
            break;
        // The medium could not take the first record whole: the next one,
        // with the headers made anew.
        change_volume(1);
    }
    end_side_record(data);
    volume_change_active = false;
    return taken;
}

void next_input_volume()
{
    // How much of the member being read had been read when the volume ended.
    int64_t cut_done = archive_read_position() - record_buf.read_member_start;
    change_volume(1);
    refill_read_buffer();
    while (record_buf.bigcnt > 0) {
        int64_t have;
        const char *view = gather_volume_start(volume_group_bytes, &have);
        int64_t skip;
        if (check_new_volume(view, have, archive_stats.volno, cut_done, &skip)) {
            step_over_volume_headers(view, have, skip);
            break;
        }
        change_volume(0);
        refill_read_buffer();
    }
    if (interrupt_count != 0)
        exit_with_handlers(2);
}

void next_output_volume()
{
    write_archive_end();
    change_volume(1);
    if (interrupt_count != 0)
        exit_with_handlers(2);
}

namespace {

int64_t change_full_output(char *data, int64_t n)
{
    change_volume(1);
    return begin_new_volume(data, n);
}

void start_volume_for_member()
{
    next_output_volume();
    write_volume_headers(nullptr, 0, opt_use_fifo);
}

}  // namespace

const volume_changer volume_changes = {change_full_output, next_input_volume, start_volume_for_member};
