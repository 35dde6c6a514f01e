// The start directory, directory changes, and the in-memory data callbacks.
#include "engine/fs/chdir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/fs/beneath.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"

char *initial_dir = nullptr;

namespace {

// Whether a run is going on (watch_directory_changes), and the working
// directory it found at its first change of directory, taken then: a run
// that changed directory leaves the process where it found it at its reset.
// Held by descriptor, so that neither a long name nor a rename above it
// keeps the reset from going back.
bool in_run = false;
int dir_before_changes = -1;

void keep_dir_before_changes()
{
    if (in_run && dir_before_changes < 0)
        dir_before_changes = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void watch_directory_changes() { in_run = true; }

void forget_directory_changes()
{
    free(initial_dir);
    initial_dir = nullptr;
    if (dir_before_changes >= 0) {
        (void)fchdir(dir_before_changes);
        close(dir_before_changes);
        dir_before_changes = -1;
    }
    in_run = false;
}

char *save_initial_dir()
{
    size_t room = 1024;
    for (;;) {
        char *buffer = static_cast<char *>(alloc_or_exit(room, "working dir"));
        if (getcwd(buffer, room))
            return buffer;
        int err = current_errno();
        std::free(buffer);
        if (err != ERANGE) {
            exchange_errno(err);
            fatal_errno("Cannot get working directory\n");
        }
        room *= 2;
    }
}

namespace {

// chdir for a path longer than the host takes at once: walks it from "/" or
// "." in runs of whole components, each shorter than PATH_MAX, through
// directory descriptors, and changes directory only when the whole walk
// succeeded (a failure leaves the working directory as it was).
int chdir_step_by_step(const char *dir)
{
    int fd = open(dir[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const char *p = dir;
    while (fd >= 0) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        // The longest run of whole components that fits.
        const char *end = p, *cut = nullptr;
        while (*end && end - p < PATH_MAX - 1) {
            if (*end == '/')
                cut = end;
            end++;
        }
        if (!*end && end - p < PATH_MAX - 1)
            cut = end;
        if (!cut)
            cut = end;  // one component longer than any name: openat refuses it
        std::string run(p, static_cast<size_t>(cut - p));
        int next = openat(fd, run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int err = current_errno();
        close(fd);
        exchange_errno(err);
        fd = next;
        p = cut;
    }
    if (fd < 0)
        return -1;
    int r = fchdir(fd);
    int err = current_errno();
    close(fd);
    exchange_errno(err);
    return r;
}

}  // namespace

bool dochdir(const char *dir, bool exit_on_failure)
{
    beneath_reset();
    keep_dir_before_changes();
    if (opt_debug)
        print_stderr("dochdir(%s) = ", shown(dir));
    int r = chdir(dir);
    if (r != 0 && current_errno() == ENAMETOOLONG)
        r = chdir_step_by_step(dir);
    if (r == 0) {
        if (opt_debug)
            print_stderr("%d\n", 0);
        return true;
    }
    int err = current_errno();
    if (opt_debug) {
        print_stderr("%d\n", err);
        exchange_errno(err);
    }
    error_errno("Cannot change directory to '%s'.\n", shown(dir));
    if (exit_on_failure)
        exit_with_handlers(err ? err : 255);
    return false;
}

int64_t copy_from_archive_cb(void *cursor, const char *data, int64_t n)
{
    move_cursor *mc = static_cast<move_cursor *>(cursor);
    if (n > 0) {
        std::memcpy(mc->next, data, static_cast<size_t>(n));
        mc->next += n;
    }
    *mc->next = '\0';
    return n;
}

int64_t copy_to_archive_cb(void *state, char *buffer, int64_t n)
{
    move_state *ms = static_cast<move_state *>(state);
    int64_t c = n < ms->left ? n : ms->left;
    if (c <= 0)
        return 0;
    if (!(ms->flags & MOVE_DIR_SLASH)) {
        std::memcpy(buffer, ms->text, static_cast<size_t>(c));
        ms->text += c;
        ms->left -= c;
        return c;
    }
    // The last two bytes handed over are "/" and NUL; only the name itself is
    // read from the text.
    for (int64_t i = 0; i < c; i++) {
        if (ms->left > 2)
            buffer[i] = *ms->text++;
        else
            buffer[i] = ms->left == 2 ? '/' : '\0';
        ms->left--;
    }
    return c;
}
