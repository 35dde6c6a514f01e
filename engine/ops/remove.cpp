// Removal before extraction.
#include "engine/ops/remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

uint64_t removal_generation = 0;

namespace {

// Writes the question and reads the answer from the terminal; only its first
// character counts. No terminal or no answer keeps the object.
bool confirmed(const char *question, const char *name)
{
    FILE *out = verbose_stream ? verbose_stream : stderr;
    print_to_stream(out, question, name);
    fflush(out);
    if (!opt_tty_file)
        return false;
    char answer[2];
    if (read_stream_line(opt_tty_file, answer, sizeof answer) < 1)
        return false;
    return answer[0] == 'Y' || answer[0] == 'y';
}

bool removed()
{
    removal_generation++;
    return true;
}

// The entry names of a directory opened without following a link.
bool read_entry_names(const char *name, std::vector<std::string> *names)
{
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    while (struct dirent *entry = readdir(dir)) {
        const char *n = entry->d_name;
        if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0)
            names->emplace_back(n);
    }
    closedir(dir);
    return true;
}

// A confirmed recursive removal goes without further questions; the switches
// get their values back afterwards, so a later removal asks again.
bool remove_tree_with(const char *name, bool asked, int no_prompt, int recursive)
{
    int saved_no_prompt = opt_no_remove_prompt;
    int saved_recursive = opt_recursive_unlink;
    opt_no_remove_prompt = no_prompt;
    opt_recursive_unlink = recursive;
    bool result = remove_directory_tree(name, asked);
    opt_no_remove_prompt = saved_no_prompt;
    opt_recursive_unlink = saved_recursive;
    return result;
}

}  // namespace

bool remove_before_extract(const char *name, bool asked) { return remove_object(name, asked); }

bool remove_object(const char *name, bool asked)
{
    // The user's own removal option removes what is in the way without a
    // question; it leaves alone what is only in the way of a retry.
    bool users_request = opt_unlink_first && asked;
    if (opt_unlink_first && !asked)
        return false;
    bool answered_yes = false;
    if (!opt_no_remove_prompt && !users_request) {
        if ((opt_interactive || opt_ask_remove) && confirmed("remove '%N' ? Y(es)/N(o) :", name)) {
            answered_yes = true;
        } else {
            error_code(-1, "File '%N' not removed.\n", name);
            return false;
        }
    }
    if (rmdir(name) == 0)
        return removed();
    int err = errno;
    if (err == ENOENT && users_request)
        return false;  // nothing there: nothing to remove
    if (err == ENOTDIR) {
        if (unlink(name) == 0)
            return removed();
        error_errno("File '%N' not removed.\n", name);
        return false;
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        if (opt_recursive_unlink)
            return remove_tree_with(name, asked, opt_no_remove_prompt, opt_recursive_unlink);
        if (answered_yes && confirmed("Recursive remove nonempty '%N' ? Y(es)/N(o) :", name))
            return remove_tree_with(name, asked, 1, 1);
        errno = err;
        error_errno("Nonempty directory '%N' not removed.\n", name);
        return false;
    }
    errno = err;
    error_errno("File '%N' not removed.\n", name);
    return false;
}

bool remove_directory_tree(const char *name, bool asked)
{
    // The names are read whole first: no directory stays open while the
    // entries are removed, however deep the tree, and every entry is met once.
    std::vector<std::string> names;
    if (!read_entry_names(name, &names))
        return false;
    bool all_removed = true;
    std::string path;
    for (const std::string &entry : names) {
        path.assign(name);
        if (path.empty() || path.back() != '/')
            path += '/';
        path += entry;
        if (!remove_object(path.c_str(), asked))
            all_removed = false;
    }
    if (!all_removed)
        return false;
    if (rmdir(name) == 0)
        return removed();
    error_errno("Directory '%N' not removed.\n", name);
    return false;
}
