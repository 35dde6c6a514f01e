// Removal before extraction.
#include "engine/ops/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/beneath.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// Directories a recursive removal may hold open at once, one per level.
long dir_budget = 0;

long budget()
{
    if (dir_budget == 0) {
        long open_max = sysconf(_SC_OPEN_MAX);
        dir_budget = open_max > 20 ? open_max - 10 : 10;
    }
    return dir_budget;
}

// Writes the question and reads the answer from the terminal; only its first
// character counts. No terminal or no answer keeps the object.
[[gnu::format(printf, 1, 0)]] bool confirmed(const char *question, const char *name)
{
    FILE *out = verbose_stream ? verbose_stream : stderr;
    print_to_stream(out, question, shown(name));
    fflush(out);
    if (!opt_tty_file)
        return false;
    char answer[2];
    if (read_stream_line(opt_tty_file, answer, sizeof answer) < 1)
        return false;
    return answer[0] == 'Y' || answer[0] == 'y';
}

// The entry names of a directory read whole through its descriptor: every
// entry is met once, whatever the removals do to the directory meanwhile.
bool read_entry_names(int fd, std::vector<std::string> *names)
{
    int reader = dup(fd);
    if (reader < 0)
        return false;
    DIR *dir = fdopendir(reader);
    if (!dir) {
        close(reader);
        return false;
    }
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *n = entry->d_name;
        if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0)
            names->emplace_back(n);
    }
    int err = errno;
    closedir(dir);
    errno = err;
    return err == 0;
}

bool remove_tree(int dir, const char *leaf, const char *name, bool asked, long depth);

// A confirmed recursive removal goes without further questions; the switches
// get their values back afterwards, so a later removal asks again.
bool remove_tree_with(int dir, const char *leaf, const char *name, bool asked, int no_prompt, int recursive,
                      long depth)
{
    int saved_no_prompt = opt_no_remove_prompt;
    int saved_recursive = opt_recursive_unlink;
    opt_no_remove_prompt = no_prompt;
    opt_recursive_unlink = recursive;
    bool result = remove_tree(dir, leaf, name, asked, depth);
    opt_no_remove_prompt = saved_no_prompt;
    opt_recursive_unlink = saved_recursive;
    return result;
}

bool remove_at(int dir, const char *leaf, const char *name, bool asked, long depth)
{
    // The user's own removal option removes what is in the way without a
    // question; it leaves alone what is only in the way of a retry.
    bool users_request = opt_unlink_first && asked;
    if (opt_unlink_first && !asked)
        return false;
    bool answered_yes = false;
    if (!opt_no_remove_prompt && !users_request) {
        if ((opt_interactive || opt_ask_remove) && confirmed("remove '%s' ? Y(es)/N(o) :", name)) {
            answered_yes = true;
        } else {
            error_code(-1, "File '%s' not removed.\n", shown(name));
            return false;
        }
    }
    if (unlinkat(dir, leaf, AT_REMOVEDIR) == 0)
        return true;
    int err = errno;
    if (err == ENOENT && users_request)
        return false;  // nothing there: nothing to remove
    if (err == ENOTDIR) {
        if (unlinkat(dir, leaf, 0) == 0)
            return true;
        error_errno("File '%s' not removed.\n", shown(name));
        return false;
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        if (opt_recursive_unlink)
            return remove_tree_with(dir, leaf, name, asked, opt_no_remove_prompt, opt_recursive_unlink,
                                    depth);
        if (answered_yes && confirmed("Recursive remove nonempty '%s' ? Y(es)/N(o) :", name))
            return remove_tree_with(dir, leaf, name, asked, 1, 1, depth);
        errno = err;
        error_errno("Nonempty directory '%s' not removed.\n", shown(name));
        return false;
    }
    errno = err;
    error_errno("File '%s' not removed.\n", shown(name));
    return false;
}

bool remove_tree(int dir, const char *leaf, const char *name, bool asked, long depth)
{
    if (depth >= budget()) {
        errno = EMFILE;
        error_errno("Directory '%s' not removed.\n", shown(name));
        return false;
    }
    // Opened without following: a link put in the directory's place is not
    // entered (the failure leaves it for the caller's report).
    int fd = openat(dir, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::string> names;
    bool all_removed = read_entry_names(fd, &names);
    std::string path;
    for (const std::string &entry : names) {
        path.assign(name);
        if (path.empty() || path.back() != '/')
            path += '/';
        path += entry;
        if (!remove_at(fd, entry.c_str(), path.c_str(), asked, depth + 1))
            all_removed = false;
    }
    close(fd);
    if (!all_removed)
        return false;
    if (unlinkat(dir, leaf, AT_REMOVEDIR) == 0)
        return true;
    error_errno("Directory '%s' not removed.\n", shown(name));
    return false;
}

}  // namespace

bool remove_before_extract(const fs_place *place, const char *name, bool asked)
{
    return remove_object(place->dir, place->leaf, name, asked);
}

bool remove_object(int dir, const char *leaf, const char *name, bool asked)
{
    return remove_at(dir, leaf, name, asked, 0);
}

bool remove_directory_tree(int dir, const char *leaf, const char *name, bool asked)
{
    return remove_tree(dir, leaf, name, asked, 0);
}
