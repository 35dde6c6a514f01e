// Volume changes.
#include "engine/io/volchange.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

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

bool volume_change_active = false;

void forget_volume_change() { volume_change_active = false; }

namespace {

// The archive name as one word of the command interpreter: in single quotes,
// each quote written as '\'' so that no name can run shell text.
std::string shell_word(const char *text)
{
    std::string word = "'";
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\'')
            word += "'\\''";
        else
            word += *p;
    }
    return word + "'";
}

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGHUP; }

// The user's command with the new volume number and the archive name. A
// script ended by an interrupt or hang-up (the interpreter, or the command
// it ran, as the interpreter reports it) counts as one: the program itself
// ignores both while the script runs. Any other failure ends the run, since
// going on could write over the volume the script was to put away.
void run_new_volume_script(int volno, const char *name)
{
    std::string command =
        std::string(opt_new_volume_script) + " '" + std::to_string(volno) + "' " + shell_word(name);
    int status = system(command.c_str());
    if (status != -1 &&
        ((WIFSIGNALED(status) && is_interrupt(WTERMSIG(status))) ||
         (WIFEXITED(status) && WEXITSTATUS(status) > 128 && is_interrupt(WEXITSTATUS(status) - 128)))) {
        interrupt_count = interrupt_count + 1;
        return;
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
