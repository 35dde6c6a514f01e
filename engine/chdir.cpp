// The start directory, directory changes, and the in-memory data callbacks.
#include "engine/chdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/mem.h"
#include "engine/options.h"
#include "support/bytes.h"
#include "support/diag.h"

char *initial_dir = nullptr;

// Starts at 1024 bytes and doubles after each ERANGE (1024, 2048, 4096, ...); any other getcwd
// error ends the program. The returned buffer comes from alloc_or_exit and is not kept here.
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
            // getcwd's error is put back, since std::free may have changed errno, so the message
            // names that error.
            exchange_errno(err);
            fatal_errno("Cannot get working directory\n");
        }
        room *= 2;
    }
}

bool dochdir(const char *dir, bool exit_on_failure)
{
    if (opt_debug)
        print_stderr("dochdir(%s) = ", dir);
    if (chdir(dir) == 0) {
        if (opt_debug)
            print_stderr("%d\n", 0);
        return true;
    }
    int err = current_errno();
    if (opt_debug) {
        print_stderr("%d\n", err);
        // The debug print can change errno, so it is put back before error_errno reads it.
        exchange_errno(err);
    }
    error_errno("Cannot change directory to '%s'.\n", dir);
    // The exit status is the errno value, or 255 when errno was 0.
    if (exit_on_failure)
        exit_with_handlers(err ? err : 255);
    return false;
}

// Appends n bytes at the cursor and ends them with a NUL, leaving next on the NUL so the next call
// writes over it. The target needs n + 1 free bytes, and even n <= 0 writes the NUL.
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
    // Hands over at most left bytes, and 0 once nothing is left.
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
        // With MOVE_DIR_SLASH, left counts the name plus two: text "dir" with left 5 gives 'd',
        // 'i', 'r', '/', NUL.
        if (ms->left > 2)
            buffer[i] = *ms->text++;
        else
            buffer[i] = ms->left == 2 ? '/' : '\0';
        ms->left--;
    }
    return c;
}
